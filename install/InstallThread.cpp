#include "install/InstallThread.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install/InstallRun.h"
#include "install/InstalledBytes.h"
#include "install/CheckFiles.h"
#include "install/DownloadFile.h"
#include "install/RegisterComponents.h"
#include "install/ReleaseProgress.h"
#include "install/ResumeFetch.h"
#include "install/RuntimeMonitor.h"
#include "install/PendingSwap.h"
#include "install/SwapFiles.h"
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
std::function<void(int)> RetryNotice(qv::InstallRun* run, const std::string& name) {
    return [run, name](int retry) {
        run->ShowFileName(qv::Format("%s - 다시 시도 중 (%d/%d)", name.c_str(), retry,
                                        qv::kMaxRetries));
    };
}

// Moves the bar as row index's bytes arrive, when it counts bytes.
std::function<void(uint64_t)> BytesNotice(qv::InstallRun* run, qv::ReleaseProgress& progress,
                                          int index) {
    if (!progress.ByBytes()) return nullptr;
    return [run, &progress, index](uint64_t bytes) {
        if (const std::optional<int> position = progress.During(index, bytes))
            run->ReportProgress(*position);
    };
}

// Makes sure the runtime is there. Ends the process when it cannot be had.
void InstallRuntime(qv::InstallRun* run) {
    qv::Platform& platform = qv::GetPlatform();
    if (qv::IsRuntimeInstalled()) {
        WriteDebugLog("vsredist_x86.exe 설치 됨");
        return;
    }
    WriteDebugLog("vsredist_x86.exe 설치 시작");
    FileInfo& package = g_FileInfo[RUNTIME_SLOT];
    run->ShowFileName(package.strName);
    package.strLocalPath = qv::LocalPathFor(package);
    if (platform.FindFile(package.strLocalPath)) (void)platform.RemoveFile(package.strLocalPath);

    // A signed build starts no package whose bytes the manifest does not vouch for.
    const bool verifiable = !package.strSha256.empty() || qv::TrustedManifestKeys().empty();
    if (!verifiable) WriteDebugLog("런타임 검증 정보 없음");
    if (!verifiable ||
        DownloadFile(false, RUNTIME_SLOT, RetryNotice(run, package.strName)) == 0) {
        WriteDebugLog("vsredist_x86.exe 설치 다운로드 실패");
        // Without the runtime nothing can be installed; a dialog that never
        // moves again would leave the user guessing.
        run->ShowAppBox(
            "Kestrionv4 설치에 필요한 런타임을 받지 못했습니다.\n\n"
            "잠시 후 다시 설치하여 주시기 바랍니다.");
        qv::ExitProgram(0);
    }

    platform.StartProgram(package.strLocalPath, "/q", SW_HIDE);
    WriteDebugLog("vsredist_x86.exe 설치 쓰레드 실행");
    const int installed = WaitForRuntimeInstall(run);
    WriteDebugLog("vsredist_x86.exe 설치 쓰레드 종료");
    if (installed != 0) return;

    (void)platform.RemoveFile(package.strLocalPath);
    run->ShowAppBox("설치 과정에서 오류가 발생 되었습니다.");
    qv::OpenPageInBrowser(qv::kRuntimeHelpPage);
    run->ShowAppBox("Windows Installer을 설치 하시고,\n\n 재설치 하여 주시기 바랍니다.");
    qv::ExitProgram(0);
}

// Downloads every manifest file, to its staging name when toNew; returns the
// names of those that failed, each followed by a line feed, and the rows
// fetched. A row without a name is named by its element.
std::string FetchEveryRow(qv::InstallRun* run, bool toNew, std::vector<int>& fetched) {
    WriteDebugLog("모듈 다운로드 시작");
    std::string failed;
    qv::ReleaseProgress progress(run->m_nFileCount);
    for (int i = 0; i < run->m_nFileCount; ++i) {
        const FileInfo& row = g_FileInfo[i];
        run->ShowFileName(row.strName);
        if (DownloadFile(toNew, i, RetryNotice(run, row.strName), BytesNotice(run, progress, i)) ==
            0) {
            run->m_strMessage = qv::Format("다운로드 실패 : %s", row.strName.c_str());
            WriteDebugLog(run->m_strMessage.c_str());
            failed += (row.strName.empty() ? qv::Format("FILE%d", i) : row.strName) + "\n";
        } else {
            fetched.push_back(i);
        }
        run->ReportProgress(progress.Handled(i));
    }
    return failed;
}

// Builds without a key: each file over the installed one, as it comes.
std::string DownloadProductFiles(qv::InstallRun* run) {
    std::vector<int> fetched;
    const std::string failed = FetchEveryRow(run, false, fetched);
    std::vector<std::string> installed;
    for (int i : fetched) installed.push_back(g_FileInfo[i].strLocalPath);
    // An update staged before this setup must not swap older copies back in.
    qv::ForgetStagedUpdates(installed);
    return failed;
}

// Signed builds: every file is fetched beside its target before any
// installed file is touched, then all are moved in or none. Returns the names
// of the files that failed, as DownloadProductFiles does.
std::string InstallWholeRelease(qv::InstallRun* run) {
    // An update staged before this setup must not swap older copies back in.
    qv::DropScheduledSwap(false);
    std::vector<int> rows;
    for (int i = 0; i < run->m_nFileCount; ++i) rows.push_back(i);
    qv::DropKeptPartsExceptFor(rows);
    std::vector<int> fetched;
    std::string failed = FetchEveryRow(run, true, fetched);

    qv::PendingSwap swap;
    if (failed.empty()) {
        for (int i : fetched) {
            const FileInfo& row = g_FileInfo[i];
            const std::optional<std::string> keptBack = qv::FreeKeptBackPath(row.strLocalPath);
            if (!keptBack) {
                WriteDebugLog(qv::Format("이전 파일 자리 없음: %s", row.strLocalPath.c_str()).c_str());
                failed += row.strName + "\n";
                break;
            }
            swap.entries.push_back(qv::SwapEntry{
                row.strLocalPath, row.strName, *keptBack,
                qv::GetPlatform().FindFile(row.strLocalPath),
                row.strName == qv::kServiceExecutable && IsVistaOrLater()});
        }
    }
    if (failed.empty()) {
        const std::optional<size_t> stuck = qv::SwapInPlace(swap);
        if (!stuck) {
            // Checked as they streamed, and now under their own names.
            for (int i : fetched)
                qv::RememberVerifiedFile(g_FileInfo[i].strLocalPath, g_FileInfo[i].strLocalPath,
                                         g_FileInfo[i].strSha256);
            return failed;
        }
        failed = g_FileInfo[fetched[*stuck]].strName + "\n";
    }
    // Nothing was installed: what was fetched goes.
    qv::Platform& platform = qv::GetPlatform();
    for (int i : fetched) {
        const std::string staged = qv::StagedPathOf(g_FileInfo[i].strLocalPath);
        if (platform.FindFile(staged)) (void)platform.RemoveFile(staged);
    }
    return failed;
}

}  // namespace

int StartInstallThread(qv::InstallRun* run) {
    CheckFiles(run);
    WriteDebugLog("다운로드 쓰레드 시작");
    const qv::Status started = run->StartWorker([run] { return InstallThreadProc(run); });
    if (!started) {
        WriteDebugLog(qv::Format("다운로드 쓰레드 시작 실패: %lu",
                                 static_cast<unsigned long>(started.error()))
                          .c_str());
        // Without the worker the dialog would never move again.
        run->ShowAppBox(
            "Kestrionv4 설치를 시작하지 못했습니다.\n\n"
            "잠시 후 다시 설치하여 주시기 바랍니다.");
        qv::ExitProgram(0);
    }
    return 1;
}

unsigned InstallThreadProc(qv::InstallRun* run) {
    qv::Platform& platform = qv::GetPlatform();
    InstallRuntime(run);
    const bool whole = !qv::TrustedManifestKeys().empty();
    const std::string failed = whole ? InstallWholeRelease(run) : DownloadProductFiles(run);

    // A release that did not land has nothing to register.
    if ((whole && !failed.empty()) || RegisterComponents(run) != 0) {
        run->ReportComplete();
        WriteDebugLog("Kestrionv4 설치 완료");
        if (failed.empty())
            run->ShowAppBox("Kestrionv4 설치완료");
        else
            // Never claim success for an installation that is missing files.
            run->ShowAppBox(
                "Kestrionv4 설치를 완료하지 못했습니다.\n\n다운로드에 실패한 파일:\n" + failed);
        if (run->m_strType == "setup") {
            qv::OpenPageInBrowser(run->m_strURL);
            platform.SleepFor(100);
        }
    }
    qv::ExitProgram(0);
}
