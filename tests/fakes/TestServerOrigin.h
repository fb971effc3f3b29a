#pragma once
// The test programs' ServerOrigin(): g_serverOrigin, plain HTTP unless a test
// acts as a copy of the program built for TLS. A plain pointer, constant
// initialised, so that the tests' own static addresses can be built from it.

#include <string>
#include <utility>

namespace qv::test {

extern const char* g_serverOrigin;

class ScopedServerOrigin {
public:
    explicit ScopedServerOrigin(std::string origin)
        : origin_(std::move(origin)), saved_(std::exchange(g_serverOrigin, origin_.c_str())) {}
    ~ScopedServerOrigin() { g_serverOrigin = saved_; }
    ScopedServerOrigin(const ScopedServerOrigin&) = delete;
    ScopedServerOrigin& operator=(const ScopedServerOrigin&) = delete;

private:
    std::string origin_;
    const char* saved_;
};

}  // namespace qv::test
