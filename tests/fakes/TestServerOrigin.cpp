// Compiled into each test program itself, as TestManifestKey.cpp is.
#include "tests/fakes/TestServerOrigin.h"

#include "system/ServerRequest.h"

namespace qv::test {
const char* g_serverOrigin = "http://download.kestrion.co.kr";
}  // namespace qv::test

const char* qv::ServerOrigin() { return qv::test::g_serverOrigin; }
