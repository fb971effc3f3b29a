#pragma once
// The test programs' TrustedManifestKeys(): g_trustedKeys, empty (an unsigned
// build) unless a test sets it.

#include <string>
#include <utility>
#include <vector>

namespace qv::test {

extern std::vector<std::string> g_trustedKeys;

// Acts as a build with these keys (oldest first) for the length of a test.
class ScopedTrustedKey {
public:
    explicit ScopedTrustedKey(std::string der)
        : ScopedTrustedKey(std::vector<std::string>{std::move(der)}) {}
    explicit ScopedTrustedKey(std::vector<std::string> keys)
        : saved_(std::exchange(g_trustedKeys, std::move(keys))) {}
    ~ScopedTrustedKey() { g_trustedKeys = std::move(saved_); }
    ScopedTrustedKey(const ScopedTrustedKey&) = delete;
    ScopedTrustedKey& operator=(const ScopedTrustedKey&) = delete;

private:
    std::vector<std::string> saved_;
};

}  // namespace qv::test
