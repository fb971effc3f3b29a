#include "manifest/FetchManifest.h"

#include <exception>
#include <memory>

#include "manifest/ManifestKey.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
#include "system/RetryRule.h"
#include "system/ServerRequest.h"

namespace {

const char kAgent[] = "Kestrionv4Setup";

std::optional<std::string> Finished(std::optional<std::string> reply) {
    WriteDebugLog("파일 정보 확인 완료");
    return reply;
}

}  // namespace

namespace qv {

bool FitsManifestLimit(size_t length, bool signedBuild) {
    return signedBuild ? length <= kSignedManifestLimit : length < kManifestBufferSize;
}

std::string ManifestFileName(bool signedBuild) {
    const char* base = IsVistaOrLater() ? "Kestrionv4vista" : "Kestrionv4xp";
    return std::string(base) + (signedBuild ? ".signed.ini" : ".ini");
}

namespace {

// One request for the manifest: its reply, or whether another may pass.
struct ManifestTry {
    std::optional<std::string> reply;
    bool passing = false;
};

ManifestTry Failed(uint32_t code) { return ManifestTry{std::nullopt, IsPassingError(code)}; }

// Every try's head and body are held to the deadline of the first try's start.
ManifestTry TryManifest(const std::string& url, bool signedBuild, uint32_t startTick) {
    // Server unreachable or reply broken off: no manifest, nothing shown.
    Result<std::unique_ptr<InternetSession>> session = OpenServerSession(kAgent);
    if (!session) return Failed(session.error());
    Result<std::unique_ptr<HttpRequest>> opened = OpenServerRequest(**session, url, "", startTick);
    if (!opened) return Failed(opened.error());
    HttpRequest& request = **opened;
    const Result<uint32_t> status = request.QueryStatusCode();
    const std::optional<uint32_t> length = AnnouncedLength(request);
    if (!IsAcceptedStatus(status) || !length || !FitsManifestLimit(*length, signedBuild))
        return ManifestTry{std::nullopt, status && IsPassingStatus(*status)};
    std::string reply;
    reply.reserve(*length);
    const Result<bool> whole =
        ReceiveBody(request, *length, TransferPace{TransferPace::kWholeDeadline, startTick},
                    [&reply](const char* data, size_t size) {
                        reply.append(data, size);
                        return Status();
                    });
    if (!whole) return Failed(whole.error());
    // Cut short, or past the deadline.
    if (!*whole) return ManifestTry{std::nullopt, true};
    return ManifestTry{std::move(reply), false};
}

}  // namespace

std::optional<std::string> FetchManifestReply() {
    WriteDebugLog("설치 파일 정보 확인");

    const bool signedBuild = !TrustedManifestKeys().empty();
    const std::string name = ManifestFileName(signedBuild);
    const std::string url = ServerUrl("/Kestrion/" + name);
    Platform& platform = GetPlatform();

    try {
        const uint32_t startTick = platform.TickCount();
        // A signed build tries again what may pass, as long as the next try
        // begins within the manifest's deadline; a program without a key
        // keeps its single attempt.
        for (int retry = 1;; ++retry) {
            ManifestTry tried = TryManifest(url, signedBuild, startTick);
            if (tried.reply) return Finished(std::move(tried.reply));
            if (!signedBuild || !tried.passing || retry > kMaxRetries) break;
            const uint32_t wait = RetryDelayMs(retry, platform.TickCount());
            if (platform.TickCount() - startTick + wait >= kHeadDeadlineMs) break;
            WriteDebugLog(Format("다시 시도 %d/%d (%lu ms 후): %s", retry, kMaxRetries,
                                 static_cast<unsigned long>(wait), name.c_str())
                              .c_str());
            platform.SleepFor(wait);
        }
    } catch (const std::exception&) {
        // Nothing of the system's: the program's own fault, such as memory
        // running out.
        platform.ShowAppMessageBox("알수 없는 오류", MB_OK);
    }
    return Finished(std::nullopt);
}

}  // namespace qv
