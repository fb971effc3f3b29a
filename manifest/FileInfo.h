#pragma once
#include <array>
#include <cstdint>
#include <string>

// One file of the product, as the server's manifest lists it.
struct FileInfo {
    std::string strName;
    std::string strVersion;
    std::string strURL;
    std::string strDestDir;
    std::string strLocalPath;
    std::string strExecute;
    int32_t nNeedUpdate = 0;
    // The published bytes, when the manifest gives them: the SHA-256 digest in
    // lower-case hexadecimal (empty when not given) and the length (-1).
    std::string strSha256{};
    int64_t nSize = -1;
    // A gzip copy of the published bytes that a signed manifest names
    // (url empty when there is none): its server path, and the copy's own
    // SHA-256 and length.
    struct Packed {
        std::string url;
        std::string sha256;
        int64_t size = -1;
    } packed{};
    // Set when this run fetched the row's file and found it as published.
    bool bFetched = false;
};

// Rows 0 to 126 hold the manifest's files; the last row holds the runtime package.
constexpr int FILE_TABLE_SIZE = 128;
constexpr int RUNTIME_SLOT = 127;
constexpr int MAX_MANIFEST_FILES = RUNTIME_SLOT;

namespace qv {
// The sibling product's service executable, which installs itself.
constexpr char kServiceExecutable[] = "TalviqueSvc.exe";
}  // namespace qv

extern std::array<FileInfo, FILE_TABLE_SIZE> g_FileInfo;
