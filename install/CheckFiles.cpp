#include "install/CheckFiles.h"

#include "app/QVKestrionv4SetupDlg.h"
#include "manifest/FileInfo.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
#include "system/PlainText.h"

int CheckFiles(CQVKestrionv4SetupDlg* dialog) {
    WriteDebugLog("파일 체크 시작");
    qv::Platform& platform = qv::GetPlatform();
    for (int i = 0; i < dialog->m_nFileCount; ++i) {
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
        if (!platform.FindFile(row.strLocalPath)) {
            row.nNeedUpdate = 1;
            continue;
        }
        if (row.strVersion == "0")
            row.nNeedUpdate = 0;
        else
            row.nNeedUpdate =
                CompareFileVersion(row.strLocalPath.c_str(), row.strVersion.c_str()) != 0 ? 1 : 0;
    }
    WriteDebugLog("파일 체크 완료");
    return 1;
}

namespace qv {

std::string LocalPathFor(const FileInfo& row) {
    const std::string folder = GetSpecialFolder(ReadLeadingInt(row.strDestDir));
    return Format("%s\\%s", folder.c_str(), row.strName.c_str());
}

}  // namespace qv
