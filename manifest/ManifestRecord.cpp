#include "manifest/ManifestRecord.h"

#include "manifest/ManifestIntegrity.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/ProgramKey.h"

namespace qv {
namespace {

const size_t kIssuedCapacity = 64;

void TraceUnreadable(const char* value) {
    WriteDebugLog(Format("매니페스트 기록 읽기 실패: %s", value).c_str());
}

}  // namespace

ManifestRecord ReadManifestRecord() {
    ManifestRecord record;
    Platform& platform = GetPlatform();
    const Result<std::string> key = platform.QueryMachineValue(kProgramKey, kManifestKeyValue, 4);
    if (!key) {
        // Nothing recorded yet is the first run, not a fault.
        if (key.error() != ERROR_FILE_NOT_FOUND) TraceUnreadable(kManifestKeyValue);
        return record;
    }
    uint32_t position = 0;
    for (size_t i = 0; i < key->size(); ++i)
        position |= static_cast<uint32_t>(static_cast<unsigned char>((*key)[i])) << (8 * i);
    if (key->size() != 4 || position == 0 || position > 0x7FFFFFFF) {
        TraceUnreadable(kManifestKeyValue);
        return record;
    }
    record.keyPosition = static_cast<int>(position);

    const Result<std::string> issued =
        platform.QueryMachineValue(kProgramKey, kManifestIssuedValue, kIssuedCapacity);
    if (!issued) {
        if (issued.error() != ERROR_FILE_NOT_FOUND) TraceUnreadable(kManifestIssuedValue);
        return record;
    }
    const std::string text = issued->substr(0, issued->find('\0'));
    record.issuedTime = ParseUtcTimestamp(text);
    if (!record.issuedTime) {
        TraceUnreadable(kManifestIssuedValue);
        return record;
    }
    record.issued = text;
    return record;
}

std::optional<std::string> ManifestOrderRefusal(const ManifestRecord& record, int keyPosition,
                                                int64_t issuedTime, const std::string& issued) {
    if (record.keyPosition == 0 || keyPosition > record.keyPosition) return std::nullopt;
    if (keyPosition < record.keyPosition)
        return Format("폐기된 서명 키: %d (기록: %d)", keyPosition, record.keyPosition);
    // The same time is accepted: a run that failed may be repeated.
    if (record.issuedTime && issuedTime < *record.issuedTime)
        return Format("이전 매니페스트 거부: %s (기록: %s)", issued.c_str(), record.issued.c_str());
    return std::nullopt;
}

void RecordManifest(int keyPosition, const std::string& issued) {
    Platform& platform = GetPlatform();
    // The key first: should the second write fail, the record refuses more,
    // never less.
    Status status = platform.EnsureMachineKey(kProgramKey);
    if (status)
        status = platform.SetMachineDwordValue(kProgramKey, kManifestKeyValue,
                                               static_cast<uint32_t>(keyPosition));
    if (status)
        status = platform.SetMachineStringValue(kProgramKey, kManifestIssuedValue, issued);
    if (!status) WriteDebugLog(Format("매니페스트 기록 실패: %u", status.error()).c_str());
}

}  // namespace qv
