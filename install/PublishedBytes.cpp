/*
 * Reads a file in 64 KiB blocks through a SHA-256 digest and matches its length and digest against
 * the row.
 */
#include "install/PublishedBytes.h"

#include <array>
#include <cstdint>
#include <memory>

#include "manifest/ManifestIntegrity.h"
#include "platform/Platform.h"

namespace qv {

namespace {
constexpr size_t kReadBlockSize = 64 * 1024;
}  // namespace

bool FileHasPublishedBytes(const std::string& path, const FileInfo& row) {
    // With no digest there is nothing to match, so it fails without opening the file.
    if (row.strSha256.empty()) return false;
    qv::Platform& platform = qv::GetPlatform();
    Result<std::unique_ptr<InputFile>> file = platform.OpenInputFile(path);
    if (!file) return false;
    Result<std::unique_ptr<Sha256Digest>> digest = platform.StartSha256();
    if (!digest) return false;
    std::array<char, kReadBlockSize> buffer{};
    int64_t total = 0;
    for (;;) {
        const Result<size_t> got = (*file)->Read(buffer.data(), buffer.size());
        // A failure to open, hash or read counts the same as a mismatch.
        if (!got) return false;
        if (*got == 0) break;
        (*digest)->Update(buffer.data(), *got);
        total += static_cast<int64_t>(*got);
    }
    // A negative nSize skips the length check and leaves the digest alone to decide.
    if (row.nSize >= 0 && total != row.nSize) return false;
    return HexOf((*digest)->Finish()) == row.strSha256;
}

}  // namespace qv
