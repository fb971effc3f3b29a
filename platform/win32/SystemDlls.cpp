/*
 * Lists, for each run-time bound DLL table, the exports that LoadedFunctions binds, in order;
 * binding stops at the first name the DLL lacks, and that is the name the trace reports.
 * CloseInternetHandle goes through the same table, so it does nothing when wininet.dll could not
 * be had.
 */
#include "platform/win32/SystemDlls.h"

namespace qv::win32 {

void WinInetFunctions::Bind(FunctionBinder& bind) {
    bind(InternetOpenA, "InternetOpenA");
    bind(InternetConnectA, "InternetConnectA");
    bind(InternetCrackUrlA, "InternetCrackUrlA");
    bind(InternetCombineUrlA, "InternetCombineUrlA");
    bind(InternetSetOptionA, "InternetSetOptionA");
    bind(InternetQueryDataAvailable, "InternetQueryDataAvailable");
    bind(InternetReadFile, "InternetReadFile");
    bind(InternetCloseHandle, "InternetCloseHandle");
    bind(HttpOpenRequestA, "HttpOpenRequestA");
    bind(HttpSendRequestA, "HttpSendRequestA");
    bind(HttpQueryInfoA, "HttpQueryInfoA");
}

void VersionFunctions::Bind(FunctionBinder& bind) {
    bind(GetFileVersionInfoSizeA, "GetFileVersionInfoSizeA");
    bind(GetFileVersionInfoA, "GetFileVersionInfoA");
    bind(VerQueryValueA, "VerQueryValueA");
}

void Crypt32Functions::Bind(FunctionBinder& bind) {
    bind(CryptBinaryToStringA, "CryptBinaryToStringA");
    bind(CryptStringToBinaryA, "CryptStringToBinaryA");
    bind(CryptDecodeObjectEx, "CryptDecodeObjectEx");
    bind(CryptImportPublicKeyInfo, "CryptImportPublicKeyInfo");
}

void CloseInternetHandle(HINTERNET handle) {
    // The function's own name is what the trace reports if the DLL itself failed to load.
    const Result<const WinInetFunctions*> api = WinInet("InternetCloseHandle");
    if (api) (*api)->InternetCloseHandle(handle);
}

}  // namespace qv::win32
