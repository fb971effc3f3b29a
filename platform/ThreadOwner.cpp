/*
 * Records the claiming thread's id from the platform in Claim, and in debug builds Check aborts
 * the program when another thread calls; release builds make Check do nothing.
 */
#include "platform/ThreadOwner.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Platform.h"

namespace qv {

void ThreadOwner::Claim() { id_.store(GetPlatform().CurrentThreadId()); }

void ThreadOwner::Check([[maybe_unused]] const char* what) const {
#ifndef NDEBUG
    const uint32_t owner = id_.load();
    const uint32_t caller = GetPlatform().CurrentThreadId();
    // An owner of 0 means Claim has not run yet, so any thread passes.
    if (owner != 0 && owner != caller) {
        std::fprintf(stderr, "%s: called on thread %lu, owned by thread %lu\n", what,
                     static_cast<unsigned long>(caller), static_cast<unsigned long>(owner));
        std::abort();
    }
#endif
}

}  // namespace qv
