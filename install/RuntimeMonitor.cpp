/*
 * Polls the machine registry for the runtime's uninstall key while its installer package runs.
 * WaitForRuntimeInstall checks once, then sleeps kRuntimePollMs between checks, and from the sixth
 * pass also updates the run's shown name and stops polling once the package process is gone.
 * Installed and Failed log the outcome and give the 1 or 0 result.
 */
#include "install/RuntimeMonitor.h"

#include <cstdint>

#include "install/InstallRun.h"
#include "manifest/FileInfo.h"
#include "platform/Platform.h"
#include "system/DebugLog.h"
#include "system/ProcessList.h"

bool qv::IsRuntimeInstalled() {
    return qv::GetPlatform().MachineKeyExists(qv::kRuntimeUninstallKey);
}

namespace {
int Installed() {
    WriteDebugLog("vcredist_x86.exe 설치 완료");
    return 1;
}

int Failed() {
    WriteDebugLog("vcredist_x86.exe 설치 실패");
    return 0;
}
}  // namespace

int WaitForRuntimeInstall(qv::InstallRun* run) {
    if (qv::IsRuntimeInstalled()) return Installed();

    qv::Platform& platform = qv::GetPlatform();
    const std::string& packageName = g_FileInfo[RUNTIME_SLOT].strName;
    int32_t polls = 0;
    int32_t latePasses = 0;
    for (;;) {
        WriteDebugLog("vcredist_x86.exe 설치 중");
        // Passes with polls 0 to 4 skip this, so roughly ten seconds pass before the process is
        // looked for.
        if (polls > 4) {
            ++latePasses;
            run->ShowFileName(latePasses <= 10 ? run->m_strFileName + " ." : packageName);
            if (!IsProcessRunning(packageName.c_str())) break;
        }
        ++polls;
        platform.SleepFor(qv::kRuntimePollMs);
        if (qv::IsRuntimeInstalled()) return Installed();
        // The cap gives up after 300 sleeps of 2000 ms, about ten minutes.
        if (polls >= qv::kRuntimeMaxPasses) return Failed();
    }

    WriteDebugLog("vcredist_x86.exe Process 종료 됨");
    platform.SleepFor(qv::kRuntimePollMs);
    if (qv::IsRuntimeInstalled()) return Installed();
    return Failed();
}
