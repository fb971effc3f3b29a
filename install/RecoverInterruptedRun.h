#pragma once

namespace qv {

// What a run cut short left behind (power lost, the process ended) is taken
// away or finished before a run does anything else: passing files, and in
// signed builds a swap of files half done; in other builds, parts of files
// kept to be continued.
void RecoverInterruptedRun();

}  // namespace qv
