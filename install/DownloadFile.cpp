#include "install/DownloadFile.h"

#include <cstdint>
#include <memory>

#include "install/InstalledBytes.h"
#include "manifest/FileInfo.h"
#include "manifest/ManifestIntegrity.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
#include "system/ReplacementFile.h"
#include "system/ServerRequest.h"

namespace {

const char kAgent[] = "Kestrion";

bool NamesAFile(const std::string& path) {
    return !path.empty() && path.back() != '\\';
}

// True when the row's file is in place; false when the server's answer was
// refused (traced here when the reason is the manifest's); the system's code
// when a call failed.
qv::Result<bool> FetchToFile(const FileInfo& row, const std::string& address,
                             const std::string& destination) {
    qv::Platform& platform = qv::GetPlatform();
    const uint32_t startTick = platform.TickCount();
    qv::Result<std::unique_ptr<qv::InternetSession>> session = qv::OpenServerSession(kAgent);
    if (!session) return qv::SystemError{session.error()};
    qv::Result<std::unique_ptr<qv::HttpRequest>> opened =
        qv::OpenServerRequest(**session, address, "", startTick);
    if (!opened) return qv::SystemError{opened.error()};
    qv::HttpRequest& request = **opened;
    if (!qv::IsAcceptedStatus(request.QueryStatusCode())) return false;
    const std::optional<uint32_t> announced = qv::AnnouncedLength(request);
    if (!announced) return false;
    if (row.nSize >= 0 && *announced != row.nSize) {
        WriteDebugLog(qv::Format("파일 크기 불일치: %s", row.strName.c_str()).c_str());
        return false;
    }
    std::unique_ptr<qv::Sha256Digest> digest;
    if (!row.strSha256.empty()) {
        qv::Result<std::unique_ptr<qv::Sha256Digest>> started = platform.StartSha256();
        if (!started) return qv::SystemError{started.error()};
        digest = std::move(*started);
    }

    qv::Result<qv::ReplacementFile> file = qv::ReplacementFile::Create(destination);
    if (!file) return qv::SystemError{file.error()};
    const qv::Result<bool> received = qv::ReceiveBody(
        request, *announced, qv::TransferPace{qv::TransferPace::kProgressFloor, startTick},
        [&](const char* data, size_t size) {
            if (digest) digest->Update(data, size);
            return file->Write(data, size);
        });
    if (!received || !*received) return received;
    if (digest && qv::HexOf(digest->Finish()) != row.strSha256) {
        WriteDebugLog(qv::Format("파일 해시 불일치: %s", row.strName.c_str()).c_str());
        return false;
    }
    const qv::Status placed = file->Commit();
    if (!placed) return qv::SystemError{placed.error()};
    return true;
}

}  // namespace

int DownloadFile(bool toNew, int index) {
    const FileInfo& row = g_FileInfo[index];
    const std::string address = qv::ServerUrl(qv::Format("/Kestrion/%s", row.strURL.c_str()));
    WriteDebugLog(address.c_str());

    // A row without a name has no file to write.
    if (!NamesAFile(row.strLocalPath)) return 0;
    const std::string destination = toNew ? qv::StagedPathOf(row.strLocalPath) : row.strLocalPath;
    const qv::Result<bool> fetched = FetchToFile(row, address, destination);
    if (!fetched)
        WriteDebugLog(
            qv::Format("다운로드 오류 %lu: %s", static_cast<unsigned long>(fetched.error()),
                       row.strName.c_str())
                .c_str());
    if (!fetched || !*fetched) return 0;
    // Checked as it streamed: the next update need not read it again. A
    // staged copy keeps its size and time when the restart renames it.
    qv::RememberVerifiedFile(row.strLocalPath, destination, row.strSha256);
    return 1;
}
