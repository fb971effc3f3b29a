#include "install/InstalledBytes.h"

#include <optional>

#include "install/PublishedBytes.h"
#include "manifest/ManifestIntegrity.h"
#include "platform/Format.h"
#include "platform/Platform.h"

namespace qv {
namespace {

struct VerifiedRecord {
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    std::string sha256;
};

std::optional<uint64_t> ReadNumber(const std::string& text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// "<size> <last-write> <sha256>"; nothing when the value is missing or does
// not read, which only costs a read of the file.
std::optional<VerifiedRecord> ReadRecord(const std::string& path) {
    const Result<std::string> data = GetPlatform().QueryMachineValue(kVerifiedFilesKey, path, 128);
    if (!data) return std::nullopt;
    const std::string text = data->substr(0, data->find('\0'));
    const size_t first = text.find(' ');
    const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const std::optional<uint64_t> size = ReadNumber(text.substr(0, first));
    const std::optional<uint64_t> time = ReadNumber(text.substr(first + 1, second - first - 1));
    const std::optional<std::string> sha = ParseSha256Text(text.substr(second + 1));
    if (!size || !time || !sha) return std::nullopt;
    return VerifiedRecord{*size, *time, *sha};
}

void WriteRecord(const std::string& path, const FileStamp& stamp, const std::string& sha256) {
    Platform& platform = GetPlatform();
    if (!platform.EnsureMachineKey(kVerifiedFilesKey)) return;
    // A record that cannot be written only means the file is read next time.
    (void)platform.SetMachineStringValue(
        kVerifiedFilesKey, path,
        Format("%llu %llu %s", static_cast<unsigned long long>(stamp.size),
               static_cast<unsigned long long>(stamp.lastWrite), sha256.c_str()));
}

}  // namespace

bool InstalledCopyIsPublished(const std::string& path, const FileInfo& row) {
    if (row.strSha256.empty()) return false;
    const Result<FileStamp> stamp = GetPlatform().QueryFileStamp(path);
    if (!stamp) return FileHasPublishedBytes(path, row);
    if (row.nSize >= 0 && stamp->size != static_cast<uint64_t>(row.nSize)) return false;
    const std::optional<VerifiedRecord> record = ReadRecord(path);
    if (record && record->size == stamp->size && record->lastWrite == stamp->lastWrite &&
        record->sha256 == row.strSha256)
        return true;
    if (!FileHasPublishedBytes(path, row)) return false;
    // The stamp taken before the read: a write while it ran leaves another
    // time on the file, and the next run reads it again.
    WriteRecord(path, *stamp, row.strSha256);
    return true;
}

void RememberVerifiedFile(const std::string& path, const std::string& copyPath,
                          const std::string& sha256) {
    if (sha256.empty()) return;
    const Result<FileStamp> stamp = GetPlatform().QueryFileStamp(copyPath);
    if (stamp) WriteRecord(path, *stamp, sha256);
}

}  // namespace qv
