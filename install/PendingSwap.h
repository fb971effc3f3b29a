#pragma once
// A swap of staged copies into place, as data: what the batch file for the
// next start is written from, and what a run reads to finish or undo a swap
// that was cut short. Kept under the program's key while it is pending.
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct SwapEntry {
    std::string path;      // the installed file's place
    std::string name;      // its name in the manifest
    std::string keptBack;  // where the installed copy goes until the swap is whole
    bool installed = false;  // there was a copy at path when the swap was planned
    bool service = false;    // the service is removed, installed and started after the moves

    std::string StagedPath() const;
    bool operator==(const SwapEntry& other) const {
        return path == other.path && name == other.name && keptBack == other.keptBack &&
               installed == other.installed && service == other.service;
    }
};

struct PendingSwap {
    std::vector<SwapEntry> entries;
    // Every file has moved: only the kept-back copies are left to remove.
    bool done = false;
};

// The swap recorded, if any. A record that cannot be read is traced and
// given as an empty swap, so that it is cleared rather than trusted.
std::optional<PendingSwap> ReadPendingSwap();
[[nodiscard]] bool WritePendingSwap(const PendingSwap& swap);
void ClearPendingSwap();

}  // namespace qv
