#include <windows.h>
#include <wincrypt.h>
// wincrypt.h defines names that OpenSSL's headers define differently.
#undef X509_NAME
#undef X509_EXTENSIONS
#undef PKCS7_SIGNER_INFO
#undef OCSP_REQUEST
#undef OCSP_RESPONSE

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "platform/trust_store.hpp"

namespace kavro {

// OpenSSL built for Windows knows no system bundle: the roots Windows trusts are copied from
// the system's certificate store into OpenSSL's. SSL_CERT_FILE or SSL_CERT_DIR, when set, name
// the bundle instead, as on every other system.
void load_trusted_roots(SSL_CTX* context) {
  if (std::getenv("SSL_CERT_FILE") || std::getenv("SSL_CERT_DIR")) {
    ::SSL_CTX_set_default_verify_paths(context);
    return;
  }
  X509_STORE* store = ::SSL_CTX_get_cert_store(context);
  HCERTSTORE system = ::CertOpenSystemStoreW(0, L"ROOT");
  if (!system) return;
  for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(system, nullptr); cert;
       cert = ::CertEnumCertificatesInStore(system, cert)) {
    const unsigned char* der = cert->pbCertEncoded;
    if (X509* x509 = ::d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) {
      ::X509_STORE_add_cert(store, x509);  // a duplicate is refused harmlessly
      ::X509_free(x509);
    }
  }
  ::CertCloseStore(system, 0);
}

}  // namespace kavro
