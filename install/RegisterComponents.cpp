/*
 * Walks rows 0 to m_nFileCount - 1 and acts on each named row whose strExecute is exactly "1". On
 * Vista and later, the service executable is told to install and then to start; every other such
 * file is registered through regsvr32 in a hidden window. Problems are traced or ignored, and the
 * result is 1 in every case.
 */
#include "install/RegisterComponents.h"

#include "install/InstallRun.h"
#include "manifest/FileInfo.h"
#include "platform/Platform.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
#include "system/ProcessList.h"
#include "system/SystemPrograms.h"

namespace {
const unsigned kServiceStartDelayMs = 3000;
}  // namespace

int RegisterComponents(qv::InstallRun* run) {
    qv::Platform& platform = qv::GetPlatform();
    for (int i = 0; i < run->m_nFileCount; ++i) {
        const FileInfo& row = g_FileInfo[i];
        if (row.strExecute != "1" || row.strName.empty()) continue;
        if (IsVistaOrLater() && row.strName == qv::kServiceExecutable) {
            // A running copy gets a trace and neither command.
            if (IsProcessRunning(row.strLocalPath.c_str())) {
                WriteDebugLog("TalviqueSvc.exe 실행 중");
                continue;
            }
            platform.StartProgram(row.strLocalPath, " -install", SW_HIDE);
            // The launch results are not checked, so this fixed wait is all that separates the
            // install command from the start command.
            platform.SleepFor(kServiceStartDelayMs);
            platform.StartProgram(row.strLocalPath, " -start", SW_HIDE);
            continue;
        }
        const std::string regsvr32 = qv::Regsvr32Path();
        // Without regsvr32 the row is traced and skipped; the lookup repeats for each row.
        if (regsvr32.empty()) {
            WriteDebugLog(("regsvr32.exe 없음, 등록하지 않음: " + row.strLocalPath).c_str());
            continue;
        }
        platform.StartProgram(regsvr32, qv::Regsvr32Parameters(row.strLocalPath), SW_HIDE);
        WriteDebugLog(row.strLocalPath.c_str());
    }
    return 1;
}
