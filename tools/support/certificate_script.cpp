// The script that makes the test certificates, where this clone holds it (set by CMake for
// this file alone).
namespace kavro::test {

extern const char* const kCertificateScript;
const char* const kCertificateScript = KAVRO_CERTIFICATE_SCRIPT;

}  // namespace kavro::test
