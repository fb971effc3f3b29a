#pragma once
// Carrying out a swap in this process, and settling one that a run or the
// next start of Windows left half done: every file moves, or none.
#include <optional>
#include <string>

#include "install/PendingSwap.h"

namespace qv {

// A name beside path that its installed copy can take during a swap: the
// usual "<path>_old", emptied of an earlier copy, or when that cannot be
// removed (a folder, a file in use) "<path>_old1" to "<path>_old9".
std::optional<std::string> FreeKeptBackPath(const std::string& path);

// Records swap, then moves each staged copy into place, keeping the installed
// copy back. When a move fails, moves back what had moved and returns the
// index of the entry that failed; on success removes the kept-back copies.
// Nothing is moved when the record cannot be written (index 0).
[[nodiscard]] std::optional<size_t> SwapInPlace(const PendingSwap& swap);

// Finishes or undoes a recorded swap that Windows no longer has to run: one
// that every file finished is cleaned up, one cut short is moved back.
void SettlePendingSwap();

// Marks swap done, removes its kept-back copies and, when all are gone, the record.
void FinishSwap(PendingSwap swap);

}  // namespace qv
