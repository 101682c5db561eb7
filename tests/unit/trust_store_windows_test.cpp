#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>

#include "platform/trust_store.hpp"
#include "support/environment.hpp"
#include "support/build_paths.hpp"

namespace kavro {
namespace {

std::size_t trusted_count(SSL_CTX* context) {
  return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context))));
}

// The variables as they were, again when the test ends.
struct SavedVariable {
  explicit SavedVariable(const char* name) : name(name), value(std::getenv(name) ? std::getenv(name) : "") {
    test::unset_env(name);
  }
  ~SavedVariable() {
    if (value.empty()) test::unset_env(name);
    else test::set_env(name, value);
  }
  std::string name, value;
};

// Without SSL_CERT_FILE or SSL_CERT_DIR the roots come from the Windows certificate store; with
// one of them, from the bundle it names alone.
TEST(TrustStore, TheSystemStoreOrTheNamedBundle) {
  const SavedVariable file("SSL_CERT_FILE"), dir("SSL_CERT_DIR");
  SSL_CTX* system = SSL_CTX_new(TLS_client_method());
  load_trusted_roots(system);
  EXPECT_GT(trusted_count(system), 10u);
  SSL_CTX_free(system);

  test::set_env("SSL_CERT_FILE", std::string(test::kTestData) + "/catalogue.json");  // no certificate in it
  SSL_CTX* named = SSL_CTX_new(TLS_client_method());
  load_trusted_roots(named);
  EXPECT_EQ(trusted_count(named), 0u);
  SSL_CTX_free(named);
}

}  // namespace
}  // namespace kavro
