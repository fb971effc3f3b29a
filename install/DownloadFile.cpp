#include "install/DownloadFile.h"

#include <cstdint>
#include <memory>

#include "manifest/FileInfo.h"
#include "manifest/ManifestIntegrity.h"
#include "manifest/ServerRequest.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "system/DebugLog.h"

namespace {

const char kAgent[] = "Kestrion";
// Short names tried for the partial file before the transfer gives up.
const int kPartialNameTries = 64;

bool NamesAFile(const std::string& path) {
    return !path.empty() && path.back() != '\\';
}

// The body goes to a file of its own beside the destination and takes the
// destination's place only once it is complete and as published, so that
// neither a failed transfer nor a killed process leaves a partial file under
// the real name. Its name ("~" and four hexadecimal digits) is never longer
// than the destination's own, so that a path that fits also fits while it
// arrives; an existing file of that name is never touched.
std::string PartialPathFor(const std::string& destination) {
    const std::string folder = destination.substr(0, destination.rfind('\\') + 1);
    uint32_t hash = 2166136261u;
    for (unsigned char c : destination) hash = (hash ^ c) * 16777619u;
    qv::Platform& platform = qv::GetPlatform();
    for (int i = 0; i < kPartialNameTries; ++i) {
        const std::string candidate =
            qv::Format("%s~%04x", folder.c_str(), static_cast<unsigned>((hash + i) & 0xFFFF));
        if (!platform.FindFile(candidate)) return candidate;
    }
    return std::string();
}

}  // namespace

int DownloadFile(bool toNew, int index) {
    const FileInfo& row = g_FileInfo[index];
    const std::string address = ServerUrl(qv::Format("/Kestrion/%s", row.strURL.c_str()));
    WriteDebugLog(address.c_str());

    // A row without a name has no file to write.
    if (!NamesAFile(row.strLocalPath)) return 0;
    const std::string destination =
        toNew ? qv::Format("%s_%s", row.strLocalPath.c_str(), "new") : row.strLocalPath;

    qv::Platform& platform = qv::GetPlatform();
    try {
        const uint32_t startTick = platform.TickCount();
        std::unique_ptr<qv::InternetSession> session = OpenServerSession(kAgent);
        std::unique_ptr<qv::HttpRequest> request = OpenServerRequest(*session, address);
        if (!IsAcceptedStatus(request->QueryStatusCode())) return 0;
        const std::optional<uint32_t> announced = AnnouncedLength(*request);
        if (!announced) return 0;
        if (row.nSize >= 0 && *announced != row.nSize) {
            WriteDebugLog(qv::Format("파일 크기 불일치: %s", row.strName.c_str()).c_str());
            return 0;
        }
        std::unique_ptr<qv::Sha256Digest> digest;
        if (!row.strSha256.empty()) {
            digest = platform.StartSha256();
            if (!digest) return 0;
        }

        const std::string partial = PartialPathFor(destination);
        if (partial.empty()) return 0;
        std::unique_ptr<qv::OutputFile> file = platform.CreateOutputFile(partial);
        if (!file->IsOpen()) return 0;
        bool complete = false;
        try {
            complete = ReceiveBody(*request, *announced,
                                   TransferPace{TransferPace::kProgressFloor, startTick},
                                   [&](const char* data, size_t size) {
                                       file->Write(data, size);
                                       if (digest) digest->Update(data, size);
                                   });
        } catch (...) {
            // Closed and removed below, like any other incomplete body.
        }
        file->Close();
        if (complete && digest && HexOf(digest->Finish()) != row.strSha256) {
            WriteDebugLog(qv::Format("파일 해시 불일치: %s", row.strName.c_str()).c_str());
            complete = false;
        }
        if (complete && platform.MoveFileOver(partial, destination)) return 1;
        platform.RemoveFile(partial);
    } catch (...) {
        // Any failure of the transfer or of the disk: the result stays 0.
    }
    return 0;
}
