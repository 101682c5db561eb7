#pragma once
// The live view: one self-contained HTML document (live_view.html beside this header), embedded
// in the binary when it is built.
#include <string_view>

namespace kavro {

std::string_view live_view_html();

}  // namespace kavro
