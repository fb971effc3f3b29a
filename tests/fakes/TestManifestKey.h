#pragma once
// The test programs' TrustedManifestKey(): g_trustedKey, empty (an unsigned
// build) unless a test sets it.

#include <string>
#include <utility>

namespace qv::test {

extern std::string g_trustedKey;

// Acts as a build with this key for the length of a test.
class ScopedTrustedKey {
public:
    explicit ScopedTrustedKey(std::string der) : saved_(std::exchange(g_trustedKey, std::move(der))) {}
    ~ScopedTrustedKey() { g_trustedKey = std::move(saved_); }
    ScopedTrustedKey(const ScopedTrustedKey&) = delete;
    ScopedTrustedKey& operator=(const ScopedTrustedKey&) = delete;

private:
    std::string saved_;
};

}  // namespace qv::test
