/*
 * Outside Windows, each name is a constexpr of the type the program compares it with: unsigned for
 * messages and menu and box flags, int for dialog results, show and folder ids, and uint32_t for
 * registry types, internet flags and error codes, the width of SystemError's code.
 */
#pragma once
// The Win32 constants that the program logic uses. On Windows they come from
// the SDK headers; the native test build gets the same values from here.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <wininet.h>
#else
#include <cstdint>

// Message box styles combine with |, and the result ids are what the box returns: MB_YESNO |
// MB_ICONEXCLAMATION gives 0x34, answered by IDYES or IDNO.
constexpr unsigned MB_OK = 0x00000000;
constexpr unsigned MB_YESNO = 0x00000004;
constexpr unsigned MB_ICONEXCLAMATION = 0x00000030;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The progress bar messages are offsets from WM_USER: PBM_SETPOS is 0x0402 and PBM_SETRANGE32 is
// 0x0406; ICON_SMALL and ICON_BIG go in WM_SETICON's wParam.
constexpr unsigned WM_SETICON = 0x0080;
constexpr unsigned WM_USER = 0x0400;
constexpr unsigned PBM_SETRANGE = WM_USER + 1;
constexpr unsigned PBM_SETPOS = WM_USER + 2;
constexpr unsigned PBM_SETRANGE32 = WM_USER + 6;
// MF_STRING has no bits set, so code that tests flags & MF_SEPARATOR treats any item without that
// bit as text.
constexpr unsigned MF_STRING = 0x0000;
constexpr unsigned MF_SEPARATOR = 0x0800;
constexpr int ICON_SMALL = 0;
constexpr int ICON_BIG = 1;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;

constexpr int CSIDL_WINDOWS = 0x0024;
constexpr int CSIDL_SYSTEM = 0x0025;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;

// Compared with the platform id that the version query reports.
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

// Registry value types, checked against the type a query reports before its data is read.
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

// The request flags are separate bits to be ORed: INTERNET_FLAG_DONT_CACHE | INTERNET_FLAG_SECURE
// gives 0x04800000.
constexpr uint32_t INTERNET_FLAG_DONT_CACHE = 0x04000000;
constexpr uint32_t INTERNET_FLAG_TRANSFER_BINARY = 0x00000002;
constexpr uint32_t INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
constexpr uint32_t INTERNET_FLAG_SECURE = 0x00800000;
constexpr uint32_t INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP = 0x00008000;
constexpr uint32_t INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS = 0x00004000;
constexpr uint32_t INTERNET_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;
constexpr uint32_t INTERNET_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;

// Win32 error codes below 12000; SystemError carries these as they are.
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_MORE_DATA = 234;
constexpr uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
// The 12000 range of WinINet failures, which reach Result the same way as the codes above.
constexpr uint32_t ERROR_INTERNET_TIMEOUT = 12002;
constexpr uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr uint32_t ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr uint32_t ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr uint32_t ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
constexpr uint32_t ERROR_INTERNET_INVALID_CA = 12045;
constexpr uint32_t ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
constexpr uint32_t ERROR_INTERNET_SEC_CERT_NO_REV = 12056;
constexpr uint32_t ERROR_INTERNET_SEC_CERT_REV_FAILED = 12057;
constexpr uint32_t ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
constexpr uint32_t ERROR_INTERNET_SEC_INVALID_CERT = 12169;
constexpr uint32_t ERROR_INTERNET_SEC_CERT_REVOKED = 12170;
constexpr uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr uint32_t ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr uint32_t ERROR_HTTP_REDIRECT_FAILED = 12156;
#endif
