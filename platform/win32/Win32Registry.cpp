/*
 * Reads, writes and deletes values under HKEY_LOCAL_MACHINE. Each method opens the key it needs
 * with the least access that call requires. The handle is held in a RegistryKey only after the
 * open succeeds. Any code other than ERROR_SUCCESS is passed through ErrorCode unchanged, so
 * callers see the registry's own reason for the failure.
 */
#include <vector>

#include "platform/win32/Handles.h"
#include "platform/win32/Win32Platform.h"

namespace qv::win32 {

// Registry calls return their error code instead of setting the last error.
Result<RegistryValue> Win32Platform::QueryTypedMachineValue(const std::string& key,
                                                            const std::string& name,
                                                            size_t capacity) {
    HKEY raw = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &raw);
    if (opened != ERROR_SUCCESS) return ErrorCode(static_cast<DWORD>(opened));
    // Wrapped only after a successful open, because raw holds no key on failure.
    RegistryKey held(raw);
    std::vector<BYTE> buffer(capacity);
    DWORD type = 0;
    // size goes in as the buffer's capacity and comes back as the number of bytes written.
    DWORD size = static_cast<DWORD>(buffer.size());
    const LONG queried =
        RegQueryValueExA(held.get(), name.c_str(), nullptr, &type, buffer.data(), &size);
    if (queried != ERROR_SUCCESS) return ErrorCode(static_cast<DWORD>(queried));
    // Returns the raw data together with its type. A string's stored terminator stays in the data,
    // so callers strip it themselves.
    return RegistryValue{type, std::string(reinterpret_cast<const char*>(buffer.data()), size)};
}

bool Win32Platform::MachineKeyExists(const std::string& key) {
    HKEY raw = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, key.c_str(), &raw) != ERROR_SUCCESS) return false;
    // The key is held only so that it is released when the method returns.
    RegistryKey opened(raw);
    return true;
}

Status Win32Platform::SetMachineStringValue(const std::string& key, const std::string& name,
                                            const std::string& data) {
    HKEY raw = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &raw);
    if (opened != ERROR_SUCCESS) return ErrorCode(static_cast<DWORD>(opened));
    RegistryKey held(raw);
    // The terminating NUL is part of a REG_SZ value's data.
    const LONG set = RegSetValueExA(held.get(), name.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(data.c_str()),
                                    static_cast<DWORD>(data.size() + 1));
    if (set != ERROR_SUCCESS) return ErrorCode(static_cast<DWORD>(set));
    return Status();
}

Status Win32Platform::EnsureMachineKey(const std::string& key) {
    HKEY raw = nullptr;
    const LONG created = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                         KEY_SET_VALUE, nullptr, &raw, nullptr);
    if (created != ERROR_SUCCESS) return ErrorCode(static_cast<DWORD>(created));
    RegistryKey held(raw);
    return Status();
}

Status Win32Platform::SetMachineDwordValue(const std::string& key, const std::string& name,
                                           uint32_t data) {
    HKEY raw = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &raw);
    if (opened != ERROR_SUCCESS) return ErrorCode(static_cast<DWORD>(opened));
    RegistryKey held(raw);
    // Copied into a DWORD so that exactly 4 bytes of REG_DWORD data are written.
    const DWORD value = data;
    const LONG set = RegSetValueExA(held.get(), name.c_str(), 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&value), sizeof value);
    if (set != ERROR_SUCCESS) return ErrorCode(static_cast<DWORD>(set));
    return Status();
}

Status Win32Platform::DeleteMachineValue(const std::string& key, const std::string& name) {
    HKEY raw = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &raw);
    // A missing key means the value is already gone, which is the result this method wants.
    if (opened == ERROR_FILE_NOT_FOUND) return Status();
    if (opened != ERROR_SUCCESS) return ErrorCode(static_cast<DWORD>(opened));
    RegistryKey held(raw);
    const LONG deleted = RegDeleteValueA(held.get(), name.c_str());
    // A missing value counts as success for the same reason.
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
        return ErrorCode(static_cast<DWORD>(deleted));
    return Status();
}

}  // namespace qv::win32
