#include "install/ReleaseProgress.h"

#include <algorithm>
#include <climits>

#include "manifest/FileInfo.h"
#include "manifest/ManifestKey.h"

namespace qv {

ReleaseProgress::ReleaseProgress(int count) : count_(count) {
    before_.push_back(0);
    for (int i = 0; i < count; ++i) {
        const int64_t size = g_FileInfo[i].nSize;
        if (size < 0) {
            before_.clear();
            return;
        }
        before_.push_back(before_.back() + static_cast<uint64_t>(size));
    }
    const uint64_t total = before_.back();
    // The program without a key keeps its bar of files, whatever its
    // manifest states; a release of empty files has no bytes to show.
    byBytes_ = !TrustedManifestKeys().empty() && count > 0 && total > 0;
    while ((total >> shift_) > static_cast<uint64_t>(INT_MAX)) ++shift_;
    step_ = std::max<uint64_t>(64 * 1024, total / 100);
}

int ReleaseProgress::Range() const { return byBytes_ ? Position(before_.back()) : count_; }

int ReleaseProgress::Handled(int index) {
    if (!byBytes_) return index;
    shown_ = std::max(shown_, before_[index + 1]);
    return Position(shown_);
}

std::optional<int> ReleaseProgress::During(int index, uint64_t bytes) {
    if (!byBytes_) return std::nullopt;
    const uint64_t size = before_[index + 1] - before_[index];
    const uint64_t at = before_[index] + std::min(bytes, size);
    // A file that starts over does not take the bar back.
    if (at <= shown_ || at - shown_ < step_) return std::nullopt;
    shown_ = at;
    return Position(at);
}

}  // namespace qv
