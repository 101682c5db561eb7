#pragma once
// The certificates a TLS client trusts: the system's own, unless SSL_CERT_FILE or SSL_CERT_DIR
// names another bundle.
struct ssl_ctx_st;

namespace kavro {

void load_trusted_roots(ssl_ctx_st* context);

}  // namespace kavro
