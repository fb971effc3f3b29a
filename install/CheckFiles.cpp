#include "install/CheckFiles.h"

#include "install/InstallRun.h"
#include "install/InstalledBytes.h"
#include "manifest/FileInfo.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
#include "system/PlainText.h"

int CheckFiles(qv::InstallRun* run) {
    WriteDebugLog("파일 체크 시작");
    qv::Platform& platform = qv::GetPlatform();
    for (int i = 0; i < run->m_nFileCount; ++i) {
        FileInfo& row = g_FileInfo[i];
        row.bFetched = false;
        // A row without a name has no file: its path would be a folder, or
        // the root of the drive.
        if (row.strName.empty()) {
            row.strLocalPath.clear();
            row.nNeedUpdate = 0;
            continue;
        }
        row.strLocalPath = qv::LocalPathFor(row);
        const std::string& path = row.strLocalPath;
        const qv::FetchReason reason = qv::ReasonToFetch(
            row, platform.FindFile(path), [&] { return GetFileVersionString(path.c_str()); },
            // Setup and manual mode fetch every row whatever its mark: no need to read them.
            [&] { return run->m_strType != "update" || qv::InstalledCopyIsPublished(path, row); });
        row.nNeedUpdate = reason == qv::FetchReason::kNone ? 0 : 1;
        if (reason == qv::FetchReason::kBytes)
            WriteDebugLog(qv::Format("파일 내용 변경: %s", row.strName.c_str()).c_str());
    }
    WriteDebugLog("파일 체크 완료");
    return 1;
}

namespace qv {

FetchReason ReasonToFetch(const FileInfo& row, bool installed,
                          const std::function<std::string()>& installedVersion,
                          const std::function<bool()>& bytesArePublished) {
    if (!installed) return FetchReason::kMissing;
    // "0": whatever copy is there will do.
    if (row.strVersion == "0") return FetchReason::kNone;
    if (installedVersion() != row.strVersion) return FetchReason::kVersion;
    // Without both statements there are no published bytes to hold it to.
    if (row.strSha256.empty() || row.nSize < 0) return FetchReason::kNone;
    return bytesArePublished() ? FetchReason::kNone : FetchReason::kBytes;
}

std::string LocalPathFor(const FileInfo& row) {
    const std::string folder = GetSpecialFolder(ReadLeadingInt(row.strDestDir));
    return Format("%s\\%s", folder.c_str(), row.strName.c_str());
}

}  // namespace qv
