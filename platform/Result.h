#pragma once
// How the seam reports a failure: every operation that the system can refuse
// returns either its value or the system's own error code, so that the code
// travels with the failure to wherever it is traced.

#include <cassert>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace qv {

// A system error code as the system gave it: GetLastError's, a registry
// call's return value, or WinINet's 12000 range. Never 0.
struct SystemError {
    uint32_t code;
};

// [[nodiscard]]: a failure dropped on the floor is a failure nobody traces;
// say (void) where ignoring one is the decision.
template <typename T>
class [[nodiscard]] Result {
public:
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U&&, T>>>
    Result(U&& value) : value_(std::forward<U>(value)) {}
    Result(SystemError error) : error_(error.code) { assert(error.code != 0); }

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T value_or(T fallback) const& { return value_ ? *value_ : std::move(fallback); }
    // The system's code of the failure; 0 when there was none.
    uint32_t error() const { return error_; }

private:
    std::optional<T> value_;
    uint32_t error_ = 0;
};

// The result of an operation that gives nothing back but success.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(SystemError error) : error_(error.code) { assert(error.code != 0); }

    explicit operator bool() const { return error_ == 0; }
    uint32_t error() const { return error_; }

private:
    uint32_t error_ = 0;
};

using Status = Result<void>;

}  // namespace qv
