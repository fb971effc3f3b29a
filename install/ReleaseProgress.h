#pragma once
// Where the progress bar stands during an installation. In a signed build,
// when every row gives its SIZE, the bar's range is the release's bytes and
// it moves as they arrive; otherwise it counts the files handled.

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

class ReleaseProgress {
public:
    // Rows 0 to count - 1 of the file table.
    explicit ReleaseProgress(int count);

    bool ByBytes() const { return byBytes_; }
    // The bar's upper bound: the release's bytes, scaled down by a power of
    // two where they would not fit the bar's int; or the file count.
    int Range() const;
    // Where the bar stands once row index is handled, fetched or not.
    int Handled(int index);
    // Where it stands while row index has `bytes` in place. Nothing when it
    // would not move, or moved less than a hundredth of the range and less
    // than 64 KiB since the last position given: each one is a message to
    // the window's thread.
    std::optional<int> During(int index, uint64_t bytes);

private:
    int Position(uint64_t bytes) const { return static_cast<int>(bytes >> shift_); }

    int count_;
    bool byBytes_ = false;
    int shift_ = 0;
    std::vector<uint64_t> before_;  // the bytes of the rows before each row, and of all
    uint64_t step_ = 0;             // the least move worth a message
    uint64_t shown_ = 0;            // the last position given, in bytes
};

}  // namespace qv
