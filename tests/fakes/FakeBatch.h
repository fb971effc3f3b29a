#pragma once
// The next start of Windows on the fake: the RunOnce entry is taken out and
// its batch file run by a small command interpreter that knows the commands
// the program writes (ren, if [not] exist, goto, labels, @echo off, and
// programs started with switches).

#include <string>

#include "tests/fakes/FakePlatform.h"

namespace qv::test {

// Runs the batch file at path against the fake's files; throws
// std::runtime_error on a line it does not know.
void RunBatchFile(FakePlatform& fake, const std::string& path);

// Takes the program's RunOnce value out, as Windows does before running it,
// and runs its batch file. False when nothing was registered.
bool StartWindowsAgain(FakePlatform& fake);

}  // namespace qv::test
