/*
 * Reads, judges and writes the registry record of the signed manifests this program has accepted.
 * ReadManifestRecord parses the retired-key list and the signer value, and falls back to the older
 * position and ISSUED values only when no signer value is there. AcceptSignedManifest turns this
 * build's DER keys into fingerprints and reads the record. It then asks ManifestRecordRefusal
 * whether the manifest goes back in time or uses a retired key, and writes the RecordAfter result
 * through WriteManifestRecord. That write reads the registry again and merges, so retired keys
 * only grow and a key's ISSUED never goes back.
 */
#include "manifest/ManifestRecord.h"

#include <algorithm>

#include "manifest/KeyFingerprint.h"
#include "manifest/ManifestIntegrity.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/ProgramKey.h"

namespace qv {
namespace {

// Room for hundreds of retired keys; a longer value does not read.
const size_t kValueCapacity = 65536;

// The trace line naming the value that blocks the whole reading.
std::string Unreadable(const char* value) {
    return Format("매니페스트 기록 읽기 실패: %s", value);
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Keeps the first position of each item, so the retired list stays in the order retired and holds
// no duplicates.
void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (!Contains(list, item)) list.push_back(item);
}

// A value as read: absent, unreadable, or its bytes of the expected type.
struct Value {
    bool present = false;
    std::optional<std::string> data;  // nothing: present but unreadable
};

// The value is read with its type so that a value of another type is not taken for this one.
Value QueryValue(const char* name, uint32_t type) {
    const Result<RegistryValue> value =
        GetPlatform().QueryTypedMachineValue(kProgramKey, name, kValueCapacity);
    // The key or the value missing is the first run, not a fault.
    if (!value && value.error() == ERROR_FILE_NOT_FOUND) return Value{};
    // Any other failure, such as data over kValueCapacity, or a value of another type, counts as
    // present but unreadable, so the record is refused rather than read as empty.
    if (!value || value->type != type) return Value{true, std::nullopt};
    return Value{true, value->data};
}

// The text of a REG_SZ value as the program writes it: one NUL, at the end.
std::optional<std::string> StringOf(const Value& value) {
    // Bytes "ab\0" give "ab"; "ab" without its NUL, or "a\0b\0" with one inside, give nothing.
    if (!value.data || value.data->empty() || value.data->back() != '\0') return std::nullopt;
    std::string text = value.data->substr(0, value.data->size() - 1);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

// Every single space splits, so "a  b" gives "a", "" and "b", and an empty text gives one empty
// part; the callers' fingerprint checks then judge each part.
std::vector<std::string> SplitAtSpaces(const std::string& text) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t space = text.find(' '); space != std::string::npos; space = text.find(' ', at)) {
        parts.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    parts.push_back(text.substr(at));
    return parts;
}

// "<fingerprint> <ISSUED>" into the record.
bool ReadSigner(const std::string& text, ManifestRecord& record) {
    // Exactly two parts: a trailing or doubled space adds a part and refuses the value.
    const std::vector<std::string> parts = SplitAtSpaces(text);
    if (parts.size() != 2 || !IsKeyFingerprint(parts[0])) return false;
    const std::optional<int64_t> time = ParseUtcTimestamp(parts[1]);
    if (!time) return false;
    // The record is set only once both parts have passed, so a refused text leaves it untouched.
    record.signer = parts[0];
    record.issued = parts[1];
    record.issuedTime = *time;
    return true;
}

// One bad part refuses the whole list; repeated fingerprints are kept once.
bool ReadRetired(const std::string& text, ManifestRecord& record) {
    for (const std::string& fingerprint : SplitAtSpaces(text)) {
        if (!IsKeyFingerprint(fingerprint)) return false;
        AddOnce(record.retired, fingerprint);
    }
    return true;
}

// The values of the builds that recorded positions: a position says nothing
// of which key it was in another build's list, so only their ISSUED carries over.
std::optional<std::string> ReadPositionRecord(ManifestRecord& record) {
    // The position is checked for form only and then dropped, since it indexes another build's
    // list.
    const Value key = QueryValue(kManifestKeyValue, REG_DWORD);
    if (key.present) {
        const std::string& bytes = key.data.value_or(std::string());
        uint32_t position = 0;
        // Little-endian, as REG_DWORD is stored: bytes 01 00 00 00 give 1. Shorter or longer data,
        // or 0, makes the record unreadable.
        for (size_t i = 0; i < bytes.size() && i < 4; ++i)
            position |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
        if (bytes.size() != 4 || position == 0) return Unreadable(kManifestKeyValue);
    }
    const Value issued = QueryValue(kManifestIssuedValue, REG_SZ);
    // An absent ISSUED leaves the record empty, with or without a valid position.
    if (!issued.present) return std::nullopt;
    const std::optional<std::string> text = StringOf(issued);
    const std::optional<int64_t> time = text ? ParseUtcTimestamp(*text) : std::nullopt;
    if (!time) return Unreadable(kManifestIssuedValue);
    record.issued = *text;
    record.issuedTime = *time;
    return std::nullopt;
}

// One space between two parts, the form ReadRetired splits.
std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
    return text;
}

// Gives list.size() when item is absent, which the caller tests for.
size_t IndexOf(const std::vector<std::string>& list, const std::string& item) {
    return static_cast<size_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

}  // namespace

// The retired list is read before the signer. The first unreadable value ends the reading with no
// record, so a damaged value can never pass as a first run.
RecordReading ReadManifestRecord() {
    RecordReading reading;
    ManifestRecord record;
    const Value retired = QueryValue(kManifestRetiredValue, REG_SZ);
    if (retired.present) {
        const std::optional<std::string> text = StringOf(retired);
        if (!text || !ReadRetired(*text, record)) {
            reading.unreadable = Unreadable(kManifestRetiredValue);
            return reading;
        }
    }
    const Value signer = QueryValue(kManifestSignerValue, REG_SZ);
    if (signer.present) {
        const std::optional<std::string> text = StringOf(signer);
        if (!text || !ReadSigner(*text, record)) {
            reading.unreadable = Unreadable(kManifestSignerValue);
            return reading;
        }
    } else if (std::optional<std::string> unreadable = ReadPositionRecord(record)) {
        reading.unreadable = std::move(*unreadable);
        return reading;
    }
    reading.record = std::move(record);
    return reading;
}

std::optional<std::string> ManifestRecordRefusal(const ManifestRecord& record,
                                                 const SignedManifest& manifest, int64_t now) {
    // The lead is at most kLongestIssuedLead, 86400 seconds. At now 1000000 an issuedTime of
    // 1086400 passes and 1086401 is refused.
    if (manifest.issuedTime > now + kLongestIssuedLead)
        return Format("매니페스트 발행 시각이 현재보다 앞섬: %s (현재: %s)",
                      manifest.issued.c_str(), FormatUtcTimestamp(now).c_str());
    // manifest.signer is below keys.size(); AcceptSignedManifest checks that.
    const std::string& key = manifest.keys[manifest.signer];
    if (Contains(record.retired, key)) return Format("폐기된 서명 키: %s", key.c_str());
    const std::string older =
        Format("이전 매니페스트 거부: %s (기록: %s)", manifest.issued.c_str(), record.issued.c_str());
    // No signer recorded: only the ISSUED left by a build of positions is a floor, and the same
    // time passes.
    if (record.signer.empty()) {
        if (!record.issued.empty() && manifest.issuedTime < record.issuedTime) return older;
        return std::nullopt;
    }
    const size_t recorded = IndexOf(manifest.keys, record.signer);
    // A build that does not list the recorded key cannot tell whether it
    // came before or after its own: a newer build has been here.
    if (recorded == manifest.keys.size())
        return Format("기록된 서명 키를 이 프로그램이 모름: %s", record.signer.c_str());
    // Both indexes are in this build's list, oldest first: with the recorded key at 2, a manifest
    // signed by key 1 is refused.
    if (manifest.signer < recorded)
        return Format("폐기된 서명 키: %s (기록: %s)", key.c_str(), record.signer.c_str());
    // The same time is accepted: a run that failed may be repeated.
    if (manifest.signer == recorded && manifest.issuedTime < record.issuedTime) return older;
    return std::nullopt;
}

// Every key before the signer retires: keys A, B, C with C (index 2) signing retire A and B.
ManifestRecord RecordAfter(const ManifestRecord& record, const SignedManifest& manifest) {
    ManifestRecord next;
    next.retired = record.retired;
    for (size_t i = 0; i < manifest.signer; ++i) AddOnce(next.retired, manifest.keys[i]);
    next.signer = manifest.keys[manifest.signer];
    next.issued = manifest.issued;
    next.issuedTime = manifest.issuedTime;
    // The same key's later recorded ISSUED is kept, so the record never goes back.
    if (record.signer == next.signer && record.issuedTime > next.issuedTime) {
        next.issued = record.issued;
        next.issuedTime = record.issuedTime;
    }
    return next;
}

// The registry is read again now, not trusted from the earlier reading. When it cannot be read,
// nothing is written.
void WriteManifestRecord(const ManifestRecord& next) {
    const RecordReading now = ReadManifestRecord();
    if (!now.record) {
        WriteDebugLog(now.unreadable.c_str());
        return;
    }
    const ManifestRecord& current = *now.record;
    ManifestRecord merged = next;
    // Retired keys from both sides are kept: the union only grows.
    for (const std::string& key : current.retired) AddOnce(merged.retired, key);
    // Another run may have got further in the meantime.
    const bool keepCurrent = Contains(merged.retired, next.signer) ||
                             (current.signer == next.signer &&
                              current.issuedTime > next.issuedTime);
    // Keeps the current signer when another run has retired next's key, or has recorded the same
    // key with a later ISSUED.
    if (keepCurrent) {
        merged.signer = current.signer;
        merged.issued = current.issued;
    }

    Platform& platform = GetPlatform();
    // The retired keys first: should the second write fail, the record
    // refuses more, never less.
    Status status = platform.EnsureMachineKey(kProgramKey);
    // The retired list is written only when it grew.
    if (status && merged.retired != current.retired)
        status = platform.SetMachineStringValue(kProgramKey, kManifestRetiredValue,
                                                Joined(merged.retired));
    // An empty signer, kept from a current record without one, writes no signer value.
    if (status && !merged.signer.empty())
        status = platform.SetMachineStringValue(kProgramKey, kManifestSignerValue,
                                                merged.signer + " " + merged.issued);
    // Only the first failing step's code is traced; the steps after it are skipped.
    if (!status) WriteDebugLog(Format("매니페스트 기록 실패: %u", status.error()).c_str());
}

std::optional<std::string> AcceptSignedManifest(const std::vector<std::string>& keys,
                                                const ManifestContent& content, int64_t now) {
    SignedManifest manifest;
    // Fingerprints keep the build's order, which the index comparisons rely on; any key that fails
    // refuses the manifest.
    for (const std::string& key : keys) {
        std::optional<std::string> fingerprint = KeyFingerprint(key);
        if (!fingerprint) return std::string("서명 키 지문 계산 실패");
        manifest.keys.push_back(std::move(*fingerprint));
    }
    // An absent signer or one out of range for keys is refused as unsigned.
    if (!content.signer || *content.signer >= keys.size()) return std::string("매니페스트 서명 없음");
    manifest.signer = *content.signer;
    manifest.issued = content.issued;
    manifest.issuedTime = content.issuedTime;

    // An unreadable record refuses the manifest, with the trace naming the value.
    const RecordReading reading = ReadManifestRecord();
    if (!reading.record) return reading.unreadable;
    if (std::optional<std::string> refusal = ManifestRecordRefusal(*reading.record, manifest, now))
        return refusal;
    // Before anything is fetched: a run that ends half way has still seen it.
    WriteManifestRecord(RecordAfter(*reading.record, manifest));
    // Accepted, and recorded as far as the write succeeded.
    return std::nullopt;
}

}  // namespace qv
