// A stand-in for the system's tasklist in the Windows tests (installed in the test wine
// prefix's system folder, where the server runs system tools from): prints the file that
// KAVRO_FAKE_TASKLIST names, and nothing when it names none, as wine's own tasklist does.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

int main() {
  const char* listing = std::getenv("KAVRO_FAKE_TASKLIST");
  if (!listing || !*listing) return 0;
  std::ifstream in(listing, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::fwrite(text.str().data(), 1, text.str().size(), stdout);
  return 0;
}
