#include "manifest/FetchManifest.h"

#include <exception>
#include <memory>

#include "manifest/ManifestKey.h"
#include "platform/Platform.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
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

std::optional<std::string> FetchManifestReply() {
    WriteDebugLog("설치 파일 정보 확인");

    const bool signedBuild = !TrustedManifestKeys().empty();
    const std::string url = ServerUrl("/Kestrion/" + ManifestFileName(signedBuild));
    Platform& platform = GetPlatform();

    try {
        const uint32_t startTick = platform.TickCount();
        // Server unreachable or reply broken off: no manifest, nothing shown.
        Result<std::unique_ptr<InternetSession>> session = OpenServerSession(kAgent);
        if (!session) return Finished(std::nullopt);
        Result<std::unique_ptr<HttpRequest>> opened =
            OpenServerRequest(**session, url, "", startTick);
        if (!opened) return Finished(std::nullopt);
        HttpRequest& request = **opened;
        const std::optional<uint32_t> length = AnnouncedLength(request);
        if (!IsAcceptedStatus(request.QueryStatusCode()) || !length ||
            !FitsManifestLimit(*length, signedBuild))
            return Finished(std::nullopt);
        std::string reply;
        reply.reserve(*length);
        const Result<bool> whole =
            ReceiveBody(request, *length, TransferPace{TransferPace::kWholeDeadline, startTick},
                        [&reply](const char* data, size_t size) {
                            reply.append(data, size);
                            return Status();
                        });
        if (whole && *whole) return Finished(std::move(reply));
    } catch (const std::exception&) {
        // Nothing of the system's: the program's own fault, such as memory
        // running out.
        platform.ShowAppMessageBox("알수 없는 오류", MB_OK);
    }
    return Finished(std::nullopt);
}

}  // namespace qv
