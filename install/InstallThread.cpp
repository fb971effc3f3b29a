#include "install/InstallThread.h"

#include <functional>
#include <string>
#include <vector>

#include "app/QVKestrionv4SetupDlg.h"
#include "install/CheckFiles.h"
#include "install/DownloadFile.h"
#include "install/RegisterComponents.h"
#include "install/RuntimeMonitor.h"
#include "install/UpdateStaging.h"
#include "manifest/FileInfo.h"
#include "manifest/ManifestKey.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
#include "system/RetryRule.h"
#include "system/SystemPrograms.h"

namespace {

// Shows in the dialog that the file is being tried again.
std::function<void(int)> RetryNotice(CQVKestrionv4SetupDlg* dialog, const std::string& name) {
    return [dialog, name](int retry) {
        dialog->ShowFileName(qv::Format("%s - 다시 시도 중 (%d/%d)", name.c_str(), retry,
                                        qv::kMaxRetries));
    };
}

// Makes sure the runtime is there. Ends the process when it cannot be had.
void InstallRuntime(CQVKestrionv4SetupDlg* dialog) {
    qv::Platform& platform = qv::GetPlatform();
    if (qv::IsRuntimeInstalled()) {
        WriteDebugLog("vsredist_x86.exe 설치 됨");
        return;
    }
    WriteDebugLog("vsredist_x86.exe 설치 시작");
    FileInfo& package = g_FileInfo[RUNTIME_SLOT];
    dialog->ShowFileName(package.strName);
    package.strLocalPath = qv::LocalPathFor(package);
    if (platform.FindFile(package.strLocalPath)) (void)platform.RemoveFile(package.strLocalPath);

    // A signed build starts no package whose bytes the manifest does not vouch for.
    const bool verifiable = !package.strSha256.empty() || qv::TrustedManifestKeys().empty();
    if (!verifiable) WriteDebugLog("런타임 검증 정보 없음");
    if (!verifiable ||
        DownloadFile(false, RUNTIME_SLOT, RetryNotice(dialog, package.strName)) == 0) {
        WriteDebugLog("vsredist_x86.exe 설치 다운로드 실패");
        // Without the runtime nothing can be installed; a dialog that never
        // moves again would leave the user guessing.
        dialog->ShowAppBox(
            "Kestrionv4 설치에 필요한 런타임을 받지 못했습니다.\n\n"
            "잠시 후 다시 설치하여 주시기 바랍니다.");
        qv::ExitProgram(0);
    }

    platform.StartProgram(package.strLocalPath, "/q", SW_HIDE);
    WriteDebugLog("vsredist_x86.exe 설치 쓰레드 실행");
    const int installed = WaitForRuntimeInstall(dialog);
    WriteDebugLog("vsredist_x86.exe 설치 쓰레드 종료");
    if (installed != 0) return;

    (void)platform.RemoveFile(package.strLocalPath);
    dialog->ShowAppBox("설치 과정에서 오류가 발생 되었습니다.");
    qv::OpenPageInBrowser(qv::kRuntimeHelpPage);
    dialog->ShowAppBox("Windows Installer을 설치 하시고,\n\n 재설치 하여 주시기 바랍니다.");
    qv::ExitProgram(0);
}

// Downloads every manifest file; returns the names of those that failed,
// each followed by a line feed. A row without a name is named by its element.
std::string DownloadProductFiles(CQVKestrionv4SetupDlg* dialog) {
    WriteDebugLog("모듈 다운로드 시작");
    std::string failed;
    std::vector<std::string> installed;
    for (int i = 0; i < dialog->m_nFileCount; ++i) {
        const FileInfo& row = g_FileInfo[i];
        dialog->ShowFileName(row.strName);
        if (DownloadFile(false, i, RetryNotice(dialog, row.strName)) == 0) {
            dialog->m_strMessage = qv::Format("다운로드 실패 : %s", row.strName.c_str());
            WriteDebugLog(dialog->m_strMessage.c_str());
            failed += (row.strName.empty() ? qv::Format("FILE%d", i) : row.strName) + "\n";
        } else {
            installed.push_back(row.strLocalPath);
        }
        dialog->ReportProgress(i);
    }
    // An update staged before this setup must not swap older copies back in.
    qv::ForgetStagedUpdates(installed);
    return failed;
}

}  // namespace

int StartInstallThread(CQVKestrionv4SetupDlg* dialog) {
    CheckFiles(dialog);
    WriteDebugLog("다운로드 쓰레드 시작");
    const qv::Status started = dialog->StartWorker([dialog] { return InstallThreadProc(dialog); });
    if (!started) {
        WriteDebugLog(qv::Format("다운로드 쓰레드 시작 실패: %lu",
                                 static_cast<unsigned long>(started.error()))
                          .c_str());
        // Without the worker the dialog would never move again.
        dialog->ShowAppBox(
            "Kestrionv4 설치를 시작하지 못했습니다.\n\n"
            "잠시 후 다시 설치하여 주시기 바랍니다.");
        qv::ExitProgram(0);
    }
    return 1;
}

unsigned InstallThreadProc(CQVKestrionv4SetupDlg* dialog) {
    qv::Platform& platform = qv::GetPlatform();
    InstallRuntime(dialog);
    const std::string failed = DownloadProductFiles(dialog);

    if (RegisterComponents(dialog) != 0) {
        dialog->ReportComplete();
        WriteDebugLog("Kestrionv4 설치 완료");
        if (failed.empty())
            dialog->ShowAppBox("Kestrionv4 설치완료");
        else
            // Never claim success for an installation that is missing files.
            dialog->ShowAppBox(
                "Kestrionv4 설치를 완료하지 못했습니다.\n\n다운로드에 실패한 파일:\n" + failed);
        if (dialog->m_strType == "setup") {
            qv::OpenPageInBrowser(dialog->m_strURL);
            platform.SleepFor(100);
        }
    }
    qv::ExitProgram(0);
}
