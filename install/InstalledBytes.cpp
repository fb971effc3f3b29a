#include "install/InstalledBytes.h"

#include "install/PublishedBytes.h"
#include "manifest/ManifestIntegrity.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "platform/WinDefs.h"

namespace qv {
namespace {

// "<size> <last write> <change time> <volume serial> <file index> <sha256>",
// decimal numbers and the digest in lower case.
std::string RecordText(const FileStamp& stamp, const std::string& sha256) {
    return Format("%llu %llu %llu %lu %llu %s", static_cast<unsigned long long>(stamp.size),
                  static_cast<unsigned long long>(stamp.lastWrite),
                  static_cast<unsigned long long>(stamp.changeTime),
                  static_cast<unsigned long>(stamp.volumeSerial),
                  static_cast<unsigned long long>(stamp.fileIndex), sha256.c_str());
}

// Whether the record under path vouches that the file of this stamp holds
// bytes of digest sha256. Only a REG_SZ value exactly as the program writes
// it counts: anything else costs a read of the file, never trust.
bool RecordVouches(const std::string& path, const FileStamp& stamp, const std::string& sha256) {
    const Result<RegistryValue> value =
        GetPlatform().QueryTypedMachineValue(kVerifiedFilesKey, path, 256);
    return value && value->type == REG_SZ && value->data == RecordText(stamp, sha256) + '\0';
}

void WriteRecord(const std::string& path, const FileStamp& stamp, const std::string& sha256) {
    Platform& platform = GetPlatform();
    if (!platform.EnsureMachineKey(kVerifiedFilesKey)) return;
    // A record that cannot be written only means the file is read next time.
    (void)platform.SetMachineStringValue(kVerifiedFilesKey, path, RecordText(stamp, sha256));
}

}  // namespace

bool InstalledCopyIsPublished(const std::string& path, const FileInfo& row) {
    if (row.strSha256.empty()) return false;
    const Result<FileStamp> stamp = GetPlatform().QueryFileStamp(path);
    if (!stamp) return FileHasPublishedBytes(path, row);
    if (row.nSize >= 0 && stamp->size != static_cast<uint64_t>(row.nSize)) return false;
    if (RecordVouches(path, *stamp, row.strSha256)) return true;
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
