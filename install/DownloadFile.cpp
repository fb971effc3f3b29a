#include "install/DownloadFile.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "install/InstalledBytes.h"
#include "install/PackedFetch.h"
#include "install/ResumeFetch.h"
#include "manifest/FileInfo.h"
#include "manifest/ManifestIntegrity.h"
#include "manifest/ManifestKey.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
#include "system/KeptDownloads.h"
#include "system/RetryRule.h"
#include "system/ServerRequest.h"

namespace {

const char kAgent[] = "Kestrion";

bool NamesAFile(const std::string& path) {
    return !path.empty() && path.back() != '\\';
}

// How one transfer ended: true when the row's file is in place; false when
// the server's answer was refused (traced here when the reason is the
// manifest's); the system's code when a call failed. passing: another try
// may well succeed.
struct Attempt {
    qv::Result<bool> fetched;
    bool passing;
};

Attempt Refused(bool passing = false) { return Attempt{false, passing}; }
Attempt Failed(uint32_t code) { return Attempt{qv::SystemError{code}, qv::IsPassingError(code)}; }

std::string AddressOf(const std::string& path) {
    return qv::ServerUrl(qv::Format("/Kestrion/%s", path.c_str()));
}

// Refuses bytes that cannot be the published ones. Bytes continued from an
// earlier try are the likelier fault, so they go and the next try starts over.
Attempt RefusedBytes(qv::ResumableFile& file, uint64_t offset) {
    if (offset == 0) return Refused();
    file.Drop();
    return Refused(true);
}

// packed: the row's packed copy, inflated into file as it arrives. wire, when
// given, keeps the packed bytes themselves so that a broken transfer of the
// copy can be continued: kept ones are inflated again from disk.
Attempt FetchToFile(const FileInfo& row, const std::string& address, qv::ResumableFile& file,
                    qv::ResumableFile* wire, bool packed) {
    qv::Platform& platform = qv::GetPlatform();
    qv::ResumableFile& sent = wire ? *wire : file;
    const uint32_t startTick = platform.TickCount();
    qv::Result<std::unique_ptr<qv::InternetSession>> session = qv::OpenServerSession(kAgent);
    if (!session) return Failed(session.error());
    qv::Result<std::unique_ptr<qv::HttpRequest>> opened =
        qv::OpenServerRequest(**session, address, sent.RequestHeaders(), startTick);
    if (!opened) return Failed(opened.error());
    qv::HttpRequest& request = **opened;
    const qv::Result<uint32_t> status = request.QueryStatusCode();
    const qv::ResumableFile::Reply reply = sent.Judge(request, status);
    if (reply == qv::ResumableFile::Reply::kRefused)
        return Refused(status && qv::IsPassingStatus(*status));
    const std::optional<uint32_t> announced = qv::AnnouncedLength(request);
    if (!announced) return Refused();
    // The bytes on the wire are held to their own length and digest.
    const int64_t size = packed ? row.packed.size : row.nSize;
    const std::string& sha256 = packed ? row.packed.sha256 : row.strSha256;
    const uint64_t offset = sent.Offset(reply);
    if (size >= 0 && offset + *announced != static_cast<uint64_t>(size)) {
        WriteDebugLog(qv::Format(packed ? "압축 파일 크기 불일치: %s" : "파일 크기 불일치: %s",
                                 row.strName.c_str())
                          .c_str());
        return Refused();
    }
    std::unique_ptr<qv::Sha256Digest> digest;
    if (!sha256.empty()) {
        qv::Result<std::unique_ptr<qv::Sha256Digest>> started = platform.StartSha256();
        if (!started) return Failed(started.error());
        digest = std::move(*started);
    }

    const qv::Status ready =
        file.Open(wire ? qv::ResumableFile::Reply::kWhole : reply, packed ? nullptr : digest.get());
    if (!ready) return Failed(ready.error());
    std::optional<qv::PackedBody> inflating;
    if (packed) {
        qv::Result<qv::PackedBody> started = qv::PackedBody::Start(
            row, [&file](const char* data, size_t length) { return file.Write(data, length); });
        if (!started) return Failed(started.error());
        inflating.emplace(std::move(*started));
    }
    if (wire) {
        const qv::Status replayed =
            wire->Open(reply, digest.get(), [&inflating](const char* data, size_t length) {
                return inflating->Write(data, length);
            });
        if (inflating->Refused()) return RefusedBytes(*wire, offset);
        if (!replayed) return Failed(replayed.error());
    }
    const qv::Result<bool> received = qv::ReceiveBody(
        request, *announced, qv::TransferPace{qv::TransferPace::kProgressFloor, startTick},
        [&](const char* data, size_t length) {
            if (digest) digest->Update(data, length);
            if (wire) {
                const qv::Status kept = wire->Write(data, length);
                if (!kept) return kept;
            }
            return inflating ? inflating->Write(data, length) : file.Write(data, length);
        });
    // Traced where the stream was refused.
    if (inflating && inflating->Refused()) return RefusedBytes(sent, offset);
    if (!received) return Failed(received.error());
    // Cut short, or too slow for the pace: both pass with time.
    if (!*received) return Refused(true);
    if (digest && qv::HexOf(digest->Finish()) != sha256) {
        WriteDebugLog(qv::Format(packed ? "압축 파일 해시 불일치: %s" : "파일 해시 불일치: %s",
                                 row.strName.c_str())
                          .c_str());
        return RefusedBytes(sent, offset);
    }
    if (inflating && !inflating->Finish()) return Refused();
    const qv::Status placed = file.Commit();
    if (!placed) return Failed(placed.error());
    return Attempt{true, false};
}

}  // namespace

int DownloadFile(bool toNew, int index, const std::function<void(int retry)>& onRetry,
                 const std::function<void(uint64_t bytes)>& onBytes) {
    const FileInfo& row = g_FileInfo[index];
    // A packed copy first where the row names one; the file itself once if
    // that fails.
    const bool hasPacked = qv::FetchesPackedCopy(row);
    bool packed = hasPacked;
    std::string address = AddressOf(packed ? row.packed.url : row.strURL);
    WriteDebugLog(address.c_str());

    // A row without a name has no file to write.
    if (!NamesAFile(row.strLocalPath)) return 0;
    const std::string destination = toNew ? qv::StagedPathOf(row.strLocalPath) : row.strLocalPath;
    // A signed build tries again what may pass, and continues what broke; a
    // program without a key keeps its single attempt.
    const bool signedBuild = !qv::TrustedManifestKeys().empty();
    const int retries = signedBuild ? qv::kMaxRetries : 0;
    // The file in place, and a packed copy's own bytes where they may be
    // continued (a copy long enough to keep a part of; only a signed build
    // fetches packed copies).
    std::optional<qv::ResumableFile> file;
    std::optional<qv::ResumableFile> wire;
    file.emplace(row, destination, signedBuild && !packed, onBytes);
    if (packed && row.packed.size > static_cast<int64_t>(qv::kMinimumKeptBytes))
        wire.emplace(row.strName, row.packed.sha256, row.packed.size,
                     qv::PackedPartKey(destination), true, nullptr);
    qv::Platform& platform = qv::GetPlatform();
    for (int retry = 1;; ++retry) {
        const Attempt attempt = FetchToFile(row, address, *file, wire ? &*wire : nullptr, packed);
        if (!attempt.fetched)
            WriteDebugLog(qv::Format("다운로드 오류 %lu: %s",
                                     static_cast<unsigned long>(attempt.fetched.error()),
                                     row.strName.c_str())
                              .c_str());
        if (attempt.fetched && *attempt.fetched) break;
        // A refused answer about the copy, not a failure to reach the server
        // or to write, sends the program to the file itself.
        if (packed && attempt.fetched && (!attempt.passing || retry > retries)) {
            WriteDebugLog(qv::Format("압축 파일 대신 원본 받기: %s", row.strName.c_str()).c_str());
            packed = false;
            address = AddressOf(row.strURL);
            WriteDebugLog(address.c_str());
            // A copy the network failed may yet be continued by a later run.
            if (wire && attempt.passing) wire->KeepForNextRun();
            wire.reset();
            file.reset();
            file.emplace(row, destination, signedBuild, onBytes);
            retry = 0;
            continue;
        }
        qv::ResumableFile& sent = wire ? *wire : *file;
        if (!attempt.passing || retry > retries) {
            if (attempt.passing) sent.KeepForNextRun();
            return 0;
        }
        file->Broke();
        if (wire) wire->Broke();
        const uint32_t wait = qv::RetryDelayMs(retry, platform.TickCount() ^ index);
        WriteDebugLog(qv::Format("다시 시도 %d/%d (%lu ms 후): %s", retry, retries,
                                 static_cast<unsigned long>(wait), row.strName.c_str())
                          .c_str());
        if (onRetry) onRetry(retry);
        platform.SleepFor(wait);
    }
    // What the other transfer kept will not be wanted.
    if (hasPacked)
        qv::DropKeptDownload(packed ? destination : qv::PackedPartKey(destination));
    // Checked as it streamed: the next update need not read it again. Not a
    // staged copy: the rename that puts it in place gives it a new change
    // time, so its record could never vouch for it (the swap records it).
    if (!toNew) qv::RememberVerifiedFile(row.strLocalPath, destination, row.strSha256);
    return 1;
}
