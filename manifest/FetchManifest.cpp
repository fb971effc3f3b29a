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

const char* ManifestPath() {
    return IsVistaOrLater() ? "/Kestrion/Kestrionv4vista.ini" : "/Kestrion/Kestrionv4xp.ini";
}

std::string Finished(const std::string& result) {
    WriteDebugLog("파일 정보 확인 완료");
    return result;
}

}  // namespace

std::string FetchManifest() {
    WriteDebugLog("설치 파일 정보 확인");

    std::string result;
    CQVXMLParser parser;
    const std::string url = qv::ServerUrl(ManifestPath());
    qv::Platform& platform = qv::GetPlatform();

    try {
        const uint32_t startTick = platform.TickCount();
        // Server unreachable or reply broken off: no manifest, nothing shown.
        qv::Result<std::unique_ptr<qv::InternetSession>> session = qv::OpenServerSession(kAgent);
        if (!session) return Finished(result);
        qv::Result<std::unique_ptr<qv::HttpRequest>> opened = qv::OpenServerRequest(**session, url);
        if (!opened) return Finished(result);
        qv::HttpRequest& request = **opened;
        const std::optional<uint32_t> length = qv::AnnouncedLength(request);
        // The text must end in a zero byte inside the buffer.
        if (qv::IsAcceptedStatus(request.QueryStatusCode()) && length &&
            *length < qv::kManifestBufferSize) {
            std::string reply;
            reply.reserve(*length);
            const qv::Result<bool> whole = qv::ReceiveBody(
                request, *length, qv::TransferPace{qv::TransferPace::kWholeDeadline, startTick},
                [&reply](const char* data, size_t size) {
                    reply.append(data, size);
                    return qv::Status();
                });
            if (whole && *whole) {
                const std::string& key = qv::TrustedManifestKey();
                // A signed build reads nothing that the signature does not cover.
                const qv::ReadableReply readable = qv::ReadableManifestText(
                    reply, key.empty() ? std::vector<std::string>() : std::vector<std::string>{key});
                if (readable.text) {
                    parser.m_strXML = *readable.text;
                    parser.GetTagValue("UPDATE", result, 0);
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
