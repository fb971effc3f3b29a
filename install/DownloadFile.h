#pragma once
#include <cstdint>
#include <functional>

// Fetches row index's file to its local path, or with toNew to the local path
// followed by "_new". 1 when the whole announced body arrived and is in place,
// 0 otherwise; the file at the destination is then left as it was. A signed
// build tries a transfer that failed for a passing cause again, at most
// kMaxRetries times (system/RetryRule.h); onRetry, when given, hears of each
// retry (1, 2, ...) before its wait. A signed build continues a transfer that
// broke where it broke, in this run or the next (install/ResumeFetch.h).
// onBytes, when given, hears how many of the file's bytes are in place.
int DownloadFile(bool toNew, int index, const std::function<void(int retry)>& onRetry = nullptr,
                 const std::function<void(uint64_t bytes)>& onBytes = nullptr);
