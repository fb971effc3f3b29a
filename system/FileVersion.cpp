/*
 * Wraps platform queries for special folders, file versions and the OS version into plain values.
 * A failed query gives a fixed fallback: an empty path, version "1, 0, 0, 0", or "not Vista".
 */
#include "system/FileVersion.h"

#include <cstring>

#include "platform/Format.h"
#include "platform/Platform.h"
#include "platform/WinDefs.h"

std::string GetSpecialFolder(int code) {
    int csidl;
    if (code == FOLDER_WINDOWS)
        csidl = CSIDL_WINDOWS;
    else if (code == FOLDER_SYSTEM)
        csidl = CSIDL_SYSTEM;
    else
        return std::string();
    // A folder the shell cannot report gives an empty path.
    return qv::GetPlatform().SpecialFolderPath(csidl).value_or(std::string());
}

std::string GetFileVersionString(const char* path) {
    const qv::Result<qv::FixedFileVersion> version =
        qv::GetPlatform().QueryFixedFileVersion(path);
    if (!version) return "1, 0, 0, 0";
    // For example, fileVersionMS 0x00050002 and fileVersionLS 0x00010003 give "5, 2, 1, 3".
    return qv::Format("%d, %d, %d, %d", static_cast<int>(version->fileVersionMS >> 16),
                      static_cast<int>(version->fileVersionMS & 0xFFFF),
                      static_cast<int>(version->fileVersionLS >> 16),
                      static_cast<int>(version->fileVersionLS & 0xFFFF));
}

int CompareFileVersion(const char* path, const char* requiredVersion) {
    // The comparison is done on the text, so only a zero result is meaningful as a version test.
    return std::strcmp(GetFileVersionString(path).c_str(), requiredVersion);
}

bool IsVistaOrLater() {
    const qv::Result<qv::OsVersion> version = qv::GetPlatform().QueryOsVersion();
    // NT major version 6 is Vista. A failed query counts as an earlier system.
    return version && version->platformId == VER_PLATFORM_WIN32_NT && version->major >= 6;
}

namespace qv {

std::string StagedPathOf(const std::string& localPath) { return localPath + kStagedSuffix; }

}  // namespace qv
