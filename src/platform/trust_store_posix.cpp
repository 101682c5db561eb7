#include <openssl/ssl.h>

#include "platform/trust_store.hpp"

namespace kavro {

// OpenSSL's default locations are the system's bundle and honour SSL_CERT_FILE / SSL_CERT_DIR.
void load_trusted_roots(SSL_CTX* context) { ::SSL_CTX_set_default_verify_paths(context); }

}  // namespace kavro
