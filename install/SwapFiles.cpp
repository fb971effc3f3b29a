#include "install/SwapFiles.h"

#include "platform/Format.h"
#include "platform/Platform.h"
#include "system/DebugLog.h"
#include "system/UpdateBatchName.h"

namespace qv {
namespace {

constexpr int kKeptBackTries = 9;

// A file can be renamed over only what is not there: the command
// interpreter's "ren" refuses as well.
bool MoveTo(const std::string& from, const std::string& to) {
    Platform& platform = GetPlatform();
    if (platform.FindFile(to)) return false;
    return static_cast<bool>(platform.MoveFileOver(from, to));
}

bool HasMoved(const SwapEntry& entry) {
    Platform& platform = GetPlatform();
    if (platform.FindFile(entry.StagedPath()) || !platform.FindFile(entry.path)) return false;
    // Without its kept-back copy an installed file is still the old one.
    return !entry.installed || platform.FindFile(entry.keptBack);
}

// Moves back, last to first, every file that moved, and the installed copy
// of every one that had been renamed away.
void RollBack(const PendingSwap& swap) {
    Platform& platform = GetPlatform();
    for (size_t i = swap.entries.size(); i-- > 0;) {
        const SwapEntry& entry = swap.entries[i];
        if (HasMoved(entry)) {
            if (!MoveTo(entry.path, entry.StagedPath())) {
                WriteDebugLog(Format("교체 되돌리기 실패: %s", entry.path.c_str()).c_str());
                continue;
            }
        }
        if (!platform.FindFile(entry.path) && platform.FindFile(entry.keptBack) &&
            !MoveTo(entry.keptBack, entry.path))
            WriteDebugLog(Format("교체 되돌리기 실패: %s", entry.path.c_str()).c_str());
    }
}

}  // namespace

std::optional<std::string> FreeKeptBackPath(const std::string& path) {
    Platform& platform = GetPlatform();
    for (int i = 0; i <= kKeptBackTries; ++i) {
        const std::string candidate = i == 0 ? path + "_old" : Format("%s_old%d", path.c_str(), i);
        if (!platform.FindFile(candidate) || platform.RemoveFile(candidate)) return candidate;
    }
    return std::nullopt;
}

void FinishSwap(PendingSwap swap) {
    Platform& platform = GetPlatform();
    if (!swap.done) {
        swap.done = true;
        // Once a kept-back copy is gone the swap cannot be undone: say so first.
        if (!WritePendingSwap(swap)) return;
    }
    bool left = false;
    for (const SwapEntry& entry : swap.entries)
        if (platform.FindFile(entry.keptBack) && !platform.RemoveFile(entry.keptBack)) left = true;
    if (!left) ClearPendingSwap();
}

std::optional<size_t> SwapInPlace(const PendingSwap& swap) {
    if (!WritePendingSwap(swap)) return 0;
    Platform& platform = GetPlatform();
    for (size_t i = 0; i < swap.entries.size(); ++i) {
        const SwapEntry& entry = swap.entries[i];
        const bool moved = (!platform.FindFile(entry.path) || MoveTo(entry.path, entry.keptBack)) &&
                           MoveTo(entry.StagedPath(), entry.path);
        if (!moved) {
            WriteDebugLog(Format("교체 실패: %s", entry.path.c_str()).c_str());
            RollBack(swap);
            ClearPendingSwap();
            return i;
        }
    }
    FinishSwap(swap);
    return std::nullopt;
}

void SettlePendingSwap() {
    std::optional<PendingSwap> swap = ReadPendingSwap();
    if (!swap) return;
    if (swap->done) {
        FinishSwap(std::move(*swap));
        return;
    }
    Platform& platform = GetPlatform();
    // Still registered: the next start swaps it.
    if (platform.QueryMachineValue(kRunOnceKey, kRunOnceValue, 1024)) return;
    size_t moved = 0;
    for (const SwapEntry& entry : swap->entries)
        if (HasMoved(entry)) ++moved;
    if (moved != 0 && moved == swap->entries.size()) {
        FinishSwap(std::move(*swap));
        return;
    }
    if (moved != 0) WriteDebugLog("중단된 교체 되돌림");
    RollBack(*swap);
    ClearPendingSwap();
}

}  // namespace qv
