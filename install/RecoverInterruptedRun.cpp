#include "install/RecoverInterruptedRun.h"

#include "install/SwapFiles.h"
#include "manifest/ManifestKey.h"
#include "system/KeptDownloads.h"
#include "system/ScratchFiles.h"

namespace qv {

void RecoverInterruptedRun() {
    RemoveLeftScratchFiles();
    if (!TrustedManifestKeys().empty())
        SettlePendingSwap();
    else
        // Only a signed build continues a transfer: nothing will take these.
        DropKeptDownloadsExcept({});
}

}  // namespace qv
