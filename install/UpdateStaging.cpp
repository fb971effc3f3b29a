#include "install/UpdateStaging.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "install/InstallRun.h"
#include "install/CheckFiles.h"
#include "install/DownloadFile.h"
#include "install/PublishedBytes.h"
#include "manifest/FileInfo.h"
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

}  // namespace

std::string BatchLinesFor(const std::string& localPath, const std::string& name, bool asService) {
    const char* path = localPath.c_str();
    const char* file = name.c_str();
    if (asService)
        return qv::Format("ren %s %s_old\r\nren %s_new %s\r\n%s -remove\r\n%s -install\r\n%s -start",
                          path, file, path, file, path, path, path) +
               "\r\n";
    return qv::Format("ren %s %s_old\r\nren %s_new %s\r\n", path, file, path, file);
}

}  // namespace qv

int RunUpdate(qv::InstallRun* run) {
    CheckFiles(run);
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
    std::string batch;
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
        batch += qv::BatchLinesFor(row.strLocalPath, row.strName,
                                   row.strName == qv::kServiceExecutable && IsVistaOrLater());
    }
    if (batch.empty()) return 0;

    const std::optional<std::string> batchPath = qv::UpdateBatchPath();
    if (!batchPath || !qv::WriteWholeFile(*batchPath, batch)) return 0;
    return platform.SetMachineStringValue(qv::kRunOnceKey, qv::kRunOnceValue, *batchPath) ? 1 : 0;
}

namespace qv {
namespace {

// The batch file's lines, cut into the groups that swap one file each: a
// group starts with the line that renames the installed copy away.
struct SwapGroup {
    std::string path;  // the installed copy it replaces
    std::string lines;
};

std::vector<SwapGroup> SplitSwapGroups(const std::string& batch) {
    std::vector<SwapGroup> groups;
    size_t start = 0;
    while (start < batch.size()) {
        size_t end = batch.find("\r\n", start);
        end = end == std::string::npos ? batch.size() : end + 2;
        const std::string line = batch.substr(start, end - start);
        start = end;
        const size_t space = line.find(' ', 4);
        if (line.compare(0, 4, "ren ") == 0 && space != std::string::npos &&
            line.compare(space - 4, 4, "_new") != 0) {
            groups.push_back(SwapGroup{line.substr(4, space - 4), std::string()});
        }
        if (groups.empty()) groups.push_back(SwapGroup{});
        groups.back().lines += line;
    }
    return groups;
}

Result<std::string> ReadWholeFile(const std::string& path) {
    Result<std::unique_ptr<InputFile>> file = GetPlatform().OpenInputFile(path);
    if (!file) return SystemError{file.error()};
    std::string text;
    char buffer[4096];
    for (;;) {
        const Result<size_t> got = (*file)->Read(buffer, sizeof(buffer));
        if (!got) return SystemError{got.error()};
        if (*got == 0) return text;
        text.append(buffer, *got);
    }
}

// Takes the swap of every path in installed out of the pending batch file.
// False when a pending swap of one of them may still run.
bool DropPendingSwaps(const std::vector<std::string>& installed) {
    Platform& platform = GetPlatform();
    const std::optional<std::string> found = UpdateBatchPath();
    if (!found) return false;
    const std::string& batchPath = *found;
    if (!platform.FindFile(batchPath)) return true;

    const Result<std::string> batch = ReadWholeFile(batchPath);
    if (batch) {
        std::string kept;
        bool dropped = false;
        for (const SwapGroup& group : SplitSwapGroups(*batch)) {
            const bool drop =
                std::any_of(installed.begin(), installed.end(), [&](const std::string& path) {
                    return SameNameIgnoringCase(group.path, path);
                });
            if (drop)
                dropped = true;
            else
                kept += group.lines;
        }
        if (!dropped) return true;
        if (!kept.empty() && WriteWholeFile(batchPath, kept)) return true;
    }
    // Nothing left to swap, or a batch file that cannot be read or rewritten:
    // better no pending update at all than one that undoes this installation.
    if (!platform.RemoveFile(batchPath)) return false;
    (void)platform.DeleteMachineValue(kRunOnceKey, kRunOnceValue);
    return true;
}

}  // namespace

void ForgetStagedUpdates(const std::vector<std::string>& installed) {
    if (installed.empty()) return;
    // The batch file first: without its lines a staged copy can no longer
    // move; a staged copy gone while its lines stay would lose the file.
    if (!DropPendingSwaps(installed)) return;
    Platform& platform = GetPlatform();
    for (const std::string& path : installed) {
        const std::string staged = StagedPathOf(path);
        if (platform.FindFile(staged)) (void)platform.RemoveFile(staged);
    }
}

}  // namespace qv
