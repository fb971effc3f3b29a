#include "install/RecoverInterruptedRun.h"

#include "install/SwapFiles.h"
#include "manifest/ManifestKey.h"
#include "system/ScratchFiles.h"

namespace qv {

void RecoverInterruptedRun() {
    RemoveLeftScratchFiles();
    if (!TrustedManifestKeys().empty()) SettlePendingSwap();
}

}  // namespace qv
