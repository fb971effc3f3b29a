/*
 * Holds the process-wide Platform pointer that SetPlatform stores and GetPlatform reads, and
 * builds its non-virtual helpers on the virtual interface.
 */
#include "platform/Platform.h"

#include <cassert>
#include <cstdlib>
#include <string>
#include <utility>

namespace qv {
namespace {
Platform* g_platform = nullptr;
}

Platform& GetPlatform() {
    assert(g_platform != nullptr);
    return *g_platform;
}

void SetPlatform(Platform* platform) { g_platform = platform; }

Result<std::string> Platform::QueryMachineValue(const std::string& key, const std::string& name,
                                                size_t capacity) {
    Result<RegistryValue> value = QueryTypedMachineValue(key, name, capacity);
    // The value's type is dropped; a failure passes on its system error code.
    if (!value) return SystemError{value.error()};
    return std::move(value->data);
}

void ExitProgram(int code) {
    GetPlatform().EndProcess(code);
    std::abort();  // a platform whose EndProcess returned is broken
}

}  // namespace qv
