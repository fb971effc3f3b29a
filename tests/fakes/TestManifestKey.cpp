// Compiled into each test program itself (an INTERFACE source of the fakes),
// since qvcore, which asks for the keys, comes after the fakes on the link line.
#include "tests/fakes/TestManifestKey.h"

#include "manifest/ManifestKey.h"

namespace qv::test {
std::vector<std::string> g_trustedKeys;
}  // namespace qv::test

const std::vector<std::string>& qv::TrustedManifestKeys() { return qv::test::g_trustedKeys; }
