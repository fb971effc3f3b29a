// Compiled into each test program itself (an INTERFACE source of the fakes),
// since qvcore, which asks for the key, comes after the fakes on the link line.
#include "tests/fakes/TestManifestKey.h"

#include "manifest/ManifestKey.h"

namespace qv::test {
std::string g_trustedKey;
}  // namespace qv::test

const std::string& qv::TrustedManifestKey() { return qv::test::g_trustedKey; }
