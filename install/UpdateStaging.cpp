#include "install/UpdateStaging.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "install/CheckFiles.h"
#include "install/DownloadFile.h"
#include "install/InstallRun.h"
#include "install/PendingSwap.h"
#include "install/PublishedBytes.h"
#include "install/ResumeFetch.h"
#include "install/SwapBatch.h"
#include "install/SwapFiles.h"
#include "manifest/FileInfo.h"
#include "manifest/ManifestKey.h"
#include "platform/Format.h"
#include "platform/Platform.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
#include "system/NameCase.h"
#include "system/ReplacementFile.h"

namespace qv {
namespace {

// Where the swap at the next start is written; nothing when the System
// folder cannot be told.
std::optional<std::string> UpdateBatchPath() {
    const Result<std::string> systemFolder = GetPlatform().SpecialFolderPath(CSIDL_SYSTEM);
    if (!systemFolder) return std::nullopt;
    return Format("%s\\%s", systemFolder->c_str(), kUpdateBatchName);
}

bool IsServiceRow(const FileInfo& row) {
    return row.strName == kServiceExecutable && IsVistaOrLater();
}

void RemoveIfPresent(const std::string& path) {
    Platform& platform = GetPlatform();
    if (platform.FindFile(path)) (void)platform.RemoveFile(path);
}

bool Contains(const std::vector<std::string>& paths, const std::string& path) {
    return std::any_of(paths.begin(), paths.end(),
                       [&](const std::string& p) { return SameNameIgnoringCase(p, path); });
}

// Writes the batch file and registers it; the record is written first, so
// that a run cut short between the two finds it.
bool Schedule(const PendingSwap& swap, const std::string& batch) {
    const std::optional<std::string> batchPath = UpdateBatchPath();
    if (!batchPath || !WritePendingSwap(swap) || !WriteWholeFile(*batchPath, batch)) return false;
    return static_cast<bool>(
        GetPlatform().SetMachineStringValue(kRunOnceKey, kRunOnceValue, *batchPath));
}

void TraceMissing(const FileInfo& row) {
    WriteDebugLog(Format("다운실패 %s", row.strName.c_str()).c_str());
}

// The staged copies in the folders of rows, each folder looked at once: a
// look for a file that is not there can cost a read of the whole folder.
std::vector<std::string> StagedCopiesOf(const std::vector<int>& rows) {
    std::vector<std::string> folders;
    std::vector<std::string> copies;
    for (int i : rows) {
        const std::string staged = StagedPathOf(g_FileInfo[i].strLocalPath);
        const std::string folder = staged.substr(0, staged.find_last_of('\\'));
        if (Contains(folders, folder)) continue;
        folders.push_back(folder);
        for (const std::string& name : GetPlatform().FindFilesEndingWith(folder, kStagedSuffix))
            copies.push_back(folder + "\\" + name);
    }
    return copies;
}

// The staged copy of row, fetched unless one with its published bytes is
// already there (among present). False when there is none.
bool StageRow(InstallRun* run, int index, const std::vector<std::string>& present) {
    const FileInfo& row = g_FileInfo[index];
    const std::string staged = StagedPathOf(row.strLocalPath);
    if (Contains(present, staged)) {
        if (FileHasPublishedBytes(staged, row)) {
            WriteDebugLog(Format("받아 둔 파일 사용: %s", row.strName.c_str()).c_str());
            return true;
        }
        // Not the published bytes: it must not stay whatever the fetch does.
        WriteDebugLog(Format("파일 해시 불일치: %s", staged.c_str()).c_str());
        (void)GetPlatform().RemoveFile(staged);
    }
    const bool fetched = DownloadFile(true, index) == 1;
    run->m_strMessage = Format(fetched ? "다운로드 성공 FileName: %s" : "다운로드 실패 FileName: %s",
                               row.strName.c_str());
    WriteDebugLog(run->m_strMessage.c_str());
    return fetched;
}

// Signed builds: the whole release is scheduled, or nothing. Copies that
// arrived whole stay staged for the next run.
int StageWholeRelease(InstallRun* run) {
    std::vector<int> needed;
    std::vector<std::string> neededPaths;
    for (int i = 0; i < run->m_nFileCount; ++i) {
        const FileInfo& row = g_FileInfo[i];
        if (row.strLocalPath.empty()) continue;
        if (row.nNeedUpdate == 1) {
            needed.push_back(i);
            neededPaths.push_back(row.strLocalPath);
        } else {
            // Current now: a copy staged for an earlier manifest must not land.
            RemoveIfPresent(StagedPathOf(row.strLocalPath));
        }
    }
    // The pending swap belongs to this manifest from here on; whatever else
    // it would have swapped in goes.
    if (const std::optional<PendingSwap> earlier = ReadPendingSwap()) {
        for (const SwapEntry& entry : earlier->entries)
            if (!Contains(neededPaths, entry.path)) RemoveIfPresent(entry.StagedPath());
    }
    DropScheduledSwap(true);
    // Bytes kept for a file this run does not fetch would stay for ever.
    DropKeptPartsExceptFor(needed);

    std::vector<int> missing;
    const std::vector<std::string> present = StagedCopiesOf(needed);
    for (int i : needed)
        if (!StageRow(run, i, present)) missing.push_back(i);
    PendingSwap swap;
    for (int i : needed) {
        if (std::find(missing.begin(), missing.end(), i) != missing.end()) continue;
        const FileInfo& row = g_FileInfo[i];
        const std::optional<std::string> keptBack = FreeKeptBackPath(row.strLocalPath);
        if (!keptBack) {
            WriteDebugLog(Format("이전 파일 자리 없음: %s", row.strLocalPath.c_str()).c_str());
            missing.push_back(i);
            continue;
        }
        swap.entries.push_back(SwapEntry{row.strLocalPath, row.strName, *keptBack,
                                         GetPlatform().FindFile(row.strLocalPath), IsServiceRow(row)});
    }
    if (!missing.empty()) {
        std::sort(missing.begin(), missing.end());
        for (int i : missing) TraceMissing(g_FileInfo[i]);
        return 0;
    }
    if (swap.entries.empty()) return 0;
    if (Schedule(swap, GuardedSwapBatch(swap))) return 1;
    DropScheduledSwap(true);
    return 0;
}

}  // namespace

void DropScheduledSwap(bool keepStaged) {
    Platform& platform = GetPlatform();
    // Unregistered first: from then on the batch file can no longer run.
    if (platform.QueryMachineValue(kRunOnceKey, kRunOnceValue, 1024))
        (void)platform.DeleteMachineValue(kRunOnceKey, kRunOnceValue);
    if (const std::optional<std::string> batchPath = UpdateBatchPath()) RemoveIfPresent(*batchPath);
    const std::optional<PendingSwap> swap = ReadPendingSwap();
    if (!swap) return;
    if (!keepStaged)
        for (const SwapEntry& entry : swap->entries) RemoveIfPresent(entry.StagedPath());
    ClearPendingSwap();
}

void ForgetStagedUpdates(const std::vector<std::string>& installed) {
    if (installed.empty()) return;
    Platform& platform = GetPlatform();
    const std::optional<std::string> batchPath = UpdateBatchPath();
    if (!batchPath) return;
    const std::optional<PendingSwap> swap = ReadPendingSwap();
    PendingSwap kept;
    if (swap)
        for (const SwapEntry& entry : swap->entries)
            if (!Contains(installed, entry.path)) kept.entries.push_back(entry);
    const bool dropped = !swap || kept.entries.size() != swap->entries.size();
    if (dropped && platform.FindFile(*batchPath)) {
        // The batch file first: without its lines a staged copy can no longer
        // move; a staged copy gone while its lines stay would lose the file.
        // A batch file no record describes could undo this installation.
        const bool rewritten = !kept.entries.empty() &&
                               WriteWholeFile(*batchPath, PlainSwapBatch(kept)) &&
                               WritePendingSwap(kept);
        if (!rewritten) {
            if (!platform.RemoveFile(*batchPath)) return;
            (void)platform.DeleteMachineValue(kRunOnceKey, kRunOnceValue);
            ClearPendingSwap();
        }
    } else if (dropped && swap) {
        if (kept.entries.empty())
            ClearPendingSwap();
        else if (!WritePendingSwap(kept))
            return;
    }
    for (const std::string& path : installed) RemoveIfPresent(StagedPathOf(path));
}

}  // namespace qv

int RunUpdate(qv::InstallRun* run) {
    CheckFiles(run);
    if (!qv::TrustedManifestKeys().empty()) return qv::StageWholeRelease(run);
    for (int i = 0; i < run->m_nFileCount; ++i) {
        const FileInfo& row = g_FileInfo[i];
        if (row.nNeedUpdate != 1) continue;
        if (DownloadFile(true, i) == 1) {
            g_FileInfo[i].bFetched = true;
            run->m_strMessage = qv::Format("다운로드 성공 FileName: %s", row.strName.c_str());
        } else {
            run->m_strMessage = qv::Format("다운로드 실패 FileName: %s", row.strName.c_str());
        }
        WriteDebugLog(run->m_strMessage.c_str());
    }
    return ScheduleUpdate(run);
}

int ScheduleUpdate(qv::InstallRun* run) {
    qv::Platform& platform = qv::GetPlatform();
    qv::PendingSwap swap;
    for (int i = 0; i < run->m_nFileCount; ++i) {
        const FileInfo& row = g_FileInfo[i];
        if (row.nNeedUpdate != 1) continue;
        const std::string staged = qv::StagedPathOf(row.strLocalPath);
        if (!platform.FindFile(staged)) {
            run->m_strMessage = qv::Format("다운실패 %s", row.strName.c_str());
            WriteDebugLog(run->m_strMessage.c_str());
            continue;
        }
        // A copy this run did not fetch and check (left by an earlier run, or
        // put there by someone else) is swapped in only when it is as published.
        if (!row.strSha256.empty() && !row.bFetched && !qv::FileHasPublishedBytes(staged, row)) {
            WriteDebugLog(qv::Format("파일 해시 불일치: %s", staged.c_str()).c_str());
            (void)platform.RemoveFile(staged);
            run->m_strMessage = qv::Format("다운실패 %s", row.strName.c_str());
            WriteDebugLog(run->m_strMessage.c_str());
            continue;
        }
        // A stale old copy would make the first rename fail at the swap.
        const std::string oldCopy = qv::Format("%s_old", row.strLocalPath.c_str());
        if (platform.FindFile(oldCopy)) (void)platform.RemoveFile(oldCopy);
        swap.entries.push_back(qv::SwapEntry{row.strLocalPath, row.strName, oldCopy, true, qv::IsServiceRow(row)});
    }
    if (swap.entries.empty()) return 0;

    const std::optional<std::string> batchPath = qv::UpdateBatchPath();
    if (!batchPath || !qv::WriteWholeFile(*batchPath, qv::PlainSwapBatch(swap))) return 0;
    // What the batch file swaps, for a setup that must take lines out of it.
    (void)qv::WritePendingSwap(swap);
    return platform.SetMachineStringValue(qv::kRunOnceKey, qv::kRunOnceValue, *batchPath) ? 1 : 0;
}
