#include "platform/Platform.h"

#include <cassert>
#include <cstdlib>
#include <string>

namespace qv {
namespace {
Platform* g_platform = nullptr;
}

Platform& GetPlatform() {
    assert(g_platform != nullptr);
    return *g_platform;
}

void SetPlatform(Platform* platform) { g_platform = platform; }

void ExitProgram(int code) {
    GetPlatform().EndProcess(code);
    std::abort();  // a platform whose EndProcess returned is broken
}

}  // namespace qv
