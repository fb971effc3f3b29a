#pragma once
// When a failed request is worth another try: the causes that pass with time
// (no connection, a reset, a time-out, a body cut short, a server busy or
// failing for a moment), never an answer that would be the same again.

#include <cstdint>

namespace qv {

// Tries after the first one.
constexpr int kMaxRetries = 3;

// 408, 429 and 500 to 504.
bool IsPassingStatus(uint32_t status);
// WinINet's codes of no connection, a reset and a time-out.
bool IsPassingError(uint32_t code);
// The wait before retry n (1 to kMaxRetries): about 2, 8 and 30 seconds,
// moved by up to a tenth either way with seed, so that many machines that
// failed together do not all come back at once.
uint32_t RetryDelayMs(int retry, uint32_t seed);

}  // namespace qv
