#include "manifest/FetchManifest.h"

#include <cstring>
#include <memory>

#include "manifest/ManifestKey.h"
#include "manifest/ManifestSignature.h"
#include "manifest/QVXMLParser.h"
#include "manifest/ServerRequest.h"
#include "platform/Platform.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"

namespace {

const char kAgent[] = "Kestrionv4Setup";

const char* ManifestPath() {
    return IsVistaOrLater() ? "/Kestrion/Kestrionv4vista.ini" : "/Kestrion/Kestrionv4xp.ini";
}

}  // namespace

std::string FetchManifest() {
    WriteDebugLog("설치 파일 정보 확인");

    std::string result;
    CQVXMLParser parser;
    const std::string url = ServerUrl(ManifestPath());
    qv::Platform& platform = qv::GetPlatform();

    try {
        const uint32_t startTick = platform.TickCount();
        std::unique_ptr<qv::InternetSession> session = OpenServerSession(kAgent);
        std::unique_ptr<qv::HttpRequest> request = OpenServerRequest(*session, url);
        const std::optional<uint32_t> length = AnnouncedLength(*request);
        // The text must end in a zero byte inside the buffer.
        if (IsAcceptedStatus(request->QueryStatusCode()) && length &&
            *length < kManifestBufferSize) {
            std::string reply;
            reply.reserve(*length);
            const bool whole = ReceiveBody(
                *request, *length, TransferPace{TransferPace::kWholeDeadline, startTick},
                [&reply](const char* data, size_t size) { reply.append(data, size); });
            std::optional<std::string> readable;
            if (whole) {
                const std::string& key = TrustedManifestKey();
                // A signed build reads nothing that the signature does not cover.
                readable = key.empty() ? std::optional<std::string>(reply)
                                       : SignedPartOfReply(reply, key);
            }
            if (readable) {
                parser.m_strXML.assign(readable->data(), strnlen(readable->data(), readable->size()));
                parser.GetTagValue("UPDATE", result, 0);
            }
        }
    } catch (const qv::InternetError&) {
        // Server unreachable or reply broken off: no manifest.
    } catch (...) {
        platform.ShowAppMessageBox("알수 없는 오류", MB_OK);
    }

    WriteDebugLog("파일 정보 확인 완료");
    return result;
}
