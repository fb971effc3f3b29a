#pragma once
// Files the program writes under a passing name and moves into place when
// whole. Each is listed under the program's key while it exists, so that a
// run cut short (power lost, the process killed) leaves nothing behind that
// the next run does not take away.
#include <string>

namespace qv {

// Lists path before the file is created; false when the list cannot be written.
bool NoteScratchFile(const std::string& path);
// Takes path off the list, once the file is gone or has been moved into place.
void ForgetScratchFile(const std::string& path);
// Removes every listed file that is still there, and the list.
void RemoveLeftScratchFiles();

}  // namespace qv
