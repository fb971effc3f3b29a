#include "install/RecoverInterruptedRun.h"

#include "install/SwapFiles.h"
#include "manifest/ManifestKey.h"
#include "system/KeptDownloads.h"
#include "system/ScratchFiles.h"

namespace qv {

void RecoverInterruptedRun() {
    const bool signedBuild = !TrustedManifestKeys().empty();
    // What a transfer cut short had written is continued, not cleared away.
    if (signedBuild) SettleKeptDownloads();
    RemoveLeftScratchFiles();
    if (signedBuild)
        SettlePendingSwap();
    else
        // Only a signed build continues a transfer: nothing will take these.
        DropKeptDownloadsExcept({});
}

}  // namespace qv
