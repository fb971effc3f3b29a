/*
 * Sorts failed requests into those worth another try and spaces the tries.
 */
#include "system/RetryRule.h"

#include "platform/WinDefs.h"

namespace qv {

bool IsPassingStatus(uint32_t status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 504);
}

bool IsPassingError(uint32_t code) {
    switch (code) {
        case ERROR_INTERNET_TIMEOUT:
        case ERROR_INTERNET_NAME_NOT_RESOLVED:
        case ERROR_INTERNET_CANNOT_CONNECT:
        case ERROR_INTERNET_CONNECTION_ABORTED:
        case ERROR_INTERNET_CONNECTION_RESET:
            return true;
        default:
            return false;
    }
}

uint32_t RetryDelayMs(int retry, uint32_t seed) {
    const uint32_t base = retry <= 1 ? 2000 : retry == 2 ? 8000 : 30000;
    const uint32_t spread = base / 5;
    // A multiplicative hash spreads seeds that differ in few bits.
    const uint32_t mixed = seed * 2654435761u;
    // The wait is base less a tenth plus a hashed share of a fifth: retry 1 gives 1800 plus 0 to
    // 400, so 1800 to 2200 ms; retry 3 and beyond give 27000 to 33000.
    return base - base / 10 + (mixed >> 8) % (spread + 1);
}

}  // namespace qv
