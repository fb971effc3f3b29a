#include "manifest/FetchManifest.h"

#include <exception>
#include <memory>
#include <vector>

#include "manifest/ManifestKey.h"
#include "manifest/ManifestReader.h"
#include "manifest/QVXMLParser.h"
#include "platform/Platform.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
#include "system/ServerRequest.h"

namespace {

const char kAgent[] = "Kestrionv4Setup";

qv::FetchedManifest Finished(const qv::FetchedManifest& result) {
    WriteDebugLog("파일 정보 확인 완료");
    return result;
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

FetchedManifest FetchManifestWithSigner() {
    WriteDebugLog("설치 파일 정보 확인");

    FetchedManifest result;
    CQVXMLParser parser;
    const std::vector<std::string>& keys = TrustedManifestKeys();
    const std::string url = ServerUrl("/Kestrion/" + ManifestFileName(!keys.empty()));
    Platform& platform = GetPlatform();

    try {
        const uint32_t startTick = platform.TickCount();
        // Server unreachable or reply broken off: no manifest, nothing shown.
        Result<std::unique_ptr<InternetSession>> session = OpenServerSession(kAgent);
        if (!session) return Finished(result);
        Result<std::unique_ptr<HttpRequest>> opened = OpenServerRequest(**session, url, "", startTick);
        if (!opened) return Finished(result);
        HttpRequest& request = **opened;
        const std::optional<uint32_t> length = AnnouncedLength(request);
        if (IsAcceptedStatus(request.QueryStatusCode()) && length &&
            FitsManifestLimit(*length, !keys.empty())) {
            std::string reply;
            reply.reserve(*length);
            const Result<bool> whole = ReceiveBody(
                request, *length, TransferPace{TransferPace::kWholeDeadline, startTick},
                [&reply](const char* data, size_t size) {
                    reply.append(data, size);
                    return Status();
                });
            if (whole && *whole) {
                // A signed build reads nothing that the signature does not cover.
                const ReadableReply readable = ReadableManifestText(reply, keys);
                if (readable.text) {
                    result.keyPosition = readable.keyPosition;
                    parser.m_strXML = *readable.text;
                    parser.GetTagValue("UPDATE", result.update, 0);
                } else {
                    WriteDebugLog(readable.refusal.c_str());
                }
            }
        }
    } catch (const std::exception&) {
        // Nothing of the system's: the program's own fault, such as memory
        // running out.
        platform.ShowAppMessageBox("알수 없는 오류", MB_OK);
    }

    return Finished(result);
}

}  // namespace qv

std::string FetchManifest() { return qv::FetchManifestWithSigner().update; }
