#pragma once
#include <string>
#include <vector>

#include "system/UpdateBatchName.h"

namespace qv { class InstallRun; }

// Checks the files, downloads every out-of-date one beside the installed copy
// and schedules the swap. 1 when the swap is scheduled for the next start.
int RunUpdate(qv::InstallRun* run);

// Writes the rename batch file for every staged row and registers it to run
// once at the next start of Windows. 1 on success.
int ScheduleUpdate(qv::InstallRun* run);

namespace qv {

// A setup has just installed the files at these paths: no update staged
// earlier may put an older copy back at the next start. Removes their staged
// copies and their swaps from the pending batch file (the batch file and its
// RunOnce entry as well when nothing else is left to swap).
void ForgetStagedUpdates(const std::vector<std::string>& installed);

// Unschedules any pending swap: its RunOnce entry, batch file and record.
// Removes the staged copies it names unless keepStaged.
void DropScheduledSwap(bool keepStaged);

}  // namespace qv
