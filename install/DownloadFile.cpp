#include "install/DownloadFile.h"

#include <cstdint>
#include <memory>

#include "install/InstalledBytes.h"
#include "install/ResumeFetch.h"
#include "manifest/FileInfo.h"
#include "manifest/ManifestIntegrity.h"
#include "manifest/ManifestKey.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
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

Attempt FetchToFile(const FileInfo& row, const std::string& address, qv::ResumableFile& file) {
    qv::Platform& platform = qv::GetPlatform();
    const uint32_t startTick = platform.TickCount();
    qv::Result<std::unique_ptr<qv::InternetSession>> session = qv::OpenServerSession(kAgent);
    if (!session) return Failed(session.error());
    qv::Result<std::unique_ptr<qv::HttpRequest>> opened =
        qv::OpenServerRequest(**session, address, file.RequestHeaders(), startTick);
    if (!opened) return Failed(opened.error());
    qv::HttpRequest& request = **opened;
    const qv::Result<uint32_t> status = request.QueryStatusCode();
    const qv::ResumableFile::Reply reply = file.Judge(request, status);
    if (reply == qv::ResumableFile::Reply::kRefused)
        return Refused(status && qv::IsPassingStatus(*status));
    const std::optional<uint32_t> announced = qv::AnnouncedLength(request);
    if (!announced) return Refused();
    if (row.nSize >= 0 && file.Offset(reply) + *announced != static_cast<uint64_t>(row.nSize)) {
        WriteDebugLog(qv::Format("파일 크기 불일치: %s", row.strName.c_str()).c_str());
        return Refused();
    }
    std::unique_ptr<qv::Sha256Digest> digest;
    if (!row.strSha256.empty()) {
        qv::Result<std::unique_ptr<qv::Sha256Digest>> started = platform.StartSha256();
        if (!started) return Failed(started.error());
        digest = std::move(*started);
    }

    const qv::Status ready = file.Open(reply, digest.get());
    if (!ready) return Failed(ready.error());
    const qv::Result<bool> received = qv::ReceiveBody(
        request, *announced, qv::TransferPace{qv::TransferPace::kProgressFloor, startTick},
        [&](const char* data, size_t size) {
            if (digest) digest->Update(data, size);
            return file.Write(data, size);
        });
    if (!received) return Failed(received.error());
    // Cut short, or too slow for the pace: both pass with time.
    if (!*received) return Refused(true);
    if (digest && qv::HexOf(digest->Finish()) != row.strSha256) {
        WriteDebugLog(qv::Format("파일 해시 불일치: %s", row.strName.c_str()).c_str());
        return Refused();
    }
    const qv::Status placed = file.Commit();
    if (!placed) return Failed(placed.error());
    return Attempt{true, false};
}

}  // namespace

int DownloadFile(bool toNew, int index, const std::function<void(int retry)>& onRetry,
                 const std::function<void(uint64_t bytes)>& onBytes) {
    const FileInfo& row = g_FileInfo[index];
    const std::string address = qv::ServerUrl(qv::Format("/Kestrion/%s", row.strURL.c_str()));
    WriteDebugLog(address.c_str());

    // A row without a name has no file to write.
    if (!NamesAFile(row.strLocalPath)) return 0;
    const std::string destination = toNew ? qv::StagedPathOf(row.strLocalPath) : row.strLocalPath;
    // A signed build tries again what may pass, and continues what broke; a
    // program without a key keeps its single attempt.
    const bool signedBuild = !qv::TrustedManifestKeys().empty();
    const int retries = signedBuild ? qv::kMaxRetries : 0;
    qv::ResumableFile file(row, destination, signedBuild, onBytes);
    qv::Platform& platform = qv::GetPlatform();
    for (int retry = 1;; ++retry) {
        const Attempt attempt = FetchToFile(row, address, file);
        if (!attempt.fetched)
            WriteDebugLog(qv::Format("다운로드 오류 %lu: %s",
                                     static_cast<unsigned long>(attempt.fetched.error()),
                                     row.strName.c_str())
                              .c_str());
        if (attempt.fetched && *attempt.fetched) break;
        if (!attempt.passing || retry > retries) {
            if (attempt.passing) file.KeepForNextRun();
            return 0;
        }
        file.Broke();
        const uint32_t wait = qv::RetryDelayMs(retry, platform.TickCount() ^ index);
        WriteDebugLog(qv::Format("다시 시도 %d/%d (%lu ms 후): %s", retry, retries,
                                 static_cast<unsigned long>(wait), row.strName.c_str())
                          .c_str());
        if (onRetry) onRetry(retry);
        platform.SleepFor(wait);
    }
    // Checked as it streamed: the next update need not read it again. A
    // staged copy keeps its size and time when the restart renames it.
    qv::RememberVerifiedFile(row.strLocalPath, destination, row.strSha256);
    return 1;
}
