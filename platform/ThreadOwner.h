#pragma once
// The thread that owns a piece of shared state. The program's two threads
// share the dialog without a lock; that stays correct only while each keeps
// to the members it owns, which debug builds check on every use.

#include <atomic>
#include <cstdint>

namespace qv {

class ThreadOwner {
public:
    // Binds to the calling thread.
    void Claim();
    bool IsClaimed() const { return id_.load() != 0; }
    // Debug builds stop the program when a thread other than the owner calls.
    void Check(const char* what) const;

private:
    std::atomic<uint32_t> id_{0};
};

}  // namespace qv
