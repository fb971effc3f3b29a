#pragma once
// The functions the program takes from DLLs that Windows does not always load
// from the System folder, bound at run time through SystemLibrary. A failure
// is traced and carries the loader's error code, so that the caller fails as
// the call itself would have failed.

#include "platform/win32/SystemLibrary.h"

namespace qv::win32 {

struct WinInetFunctions {
    static constexpr const char kDll[] = "wininet.dll";
    decltype(&::InternetOpenA) InternetOpenA = nullptr;
    decltype(&::InternetConnectA) InternetConnectA = nullptr;
    decltype(&::InternetCrackUrlA) InternetCrackUrlA = nullptr;
    decltype(&::InternetCombineUrlA) InternetCombineUrlA = nullptr;
    decltype(&::InternetSetOptionA) InternetSetOptionA = nullptr;
    decltype(&::InternetQueryDataAvailable) InternetQueryDataAvailable = nullptr;
    decltype(&::InternetReadFile) InternetReadFile = nullptr;
    decltype(&::InternetCloseHandle) InternetCloseHandle = nullptr;
    decltype(&::HttpOpenRequestA) HttpOpenRequestA = nullptr;
    decltype(&::HttpSendRequestA) HttpSendRequestA = nullptr;
    decltype(&::HttpQueryInfoA) HttpQueryInfoA = nullptr;
    void Bind(FunctionBinder& bind);
};

struct VersionFunctions {
    static constexpr const char kDll[] = "version.dll";
    decltype(&::GetFileVersionInfoSizeA) GetFileVersionInfoSizeA = nullptr;
    decltype(&::GetFileVersionInfoA) GetFileVersionInfoA = nullptr;
    decltype(&::VerQueryValueA) VerQueryValueA = nullptr;
    void Bind(FunctionBinder& bind);
};

// Only these come from crypt32.dll; the hashing and verifying functions of
// CryptoAPI are advapi32.dll's.
struct Crypt32Functions {
    static constexpr const char kDll[] = "crypt32.dll";
    decltype(&::CryptBinaryToStringA) CryptBinaryToStringA = nullptr;
    decltype(&::CryptStringToBinaryA) CryptStringToBinaryA = nullptr;
    decltype(&::CryptDecodeObjectEx) CryptDecodeObjectEx = nullptr;
    decltype(&::CryptImportPublicKeyInfo) CryptImportPublicKeyInfo = nullptr;
    void Bind(FunctionBinder& bind);
};

inline Result<const WinInetFunctions*> WinInet(const char* wanted) {
    return LoadedFunctions<WinInetFunctions>(wanted);
}
inline Result<const VersionFunctions*> VersionInfo(const char* wanted) {
    return LoadedFunctions<VersionFunctions>(wanted);
}
inline Result<const Crypt32Functions*> Crypt32(const char* wanted) {
    return LoadedFunctions<Crypt32Functions>(wanted);
}

}  // namespace qv::win32
