#pragma once
// The batch file that Windows runs once at the next start to swap staged
// copies into place, written from the pending swap.
#include <string>

#include "install/PendingSwap.h"

namespace qv {

// The plain form: two renames a file, and the service's three commands
// beside its own, whatever fails.
std::string PlainSwapBatch(const PendingSwap& swap);

// The guarded form: nothing moves unless every staged copy is there; a
// rename that fails moves back what had moved; the service is handled only
// once every file is in place.
std::string GuardedSwapBatch(const PendingSwap& swap);

// The plain form's lines for one file.
std::string BatchLinesFor(const std::string& localPath, const std::string& name, bool asService);

}  // namespace qv
