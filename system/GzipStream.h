#pragma once
// Inflates one gzip member as its bytes arrive, handing the output on in
// blocks: nothing of the file is held whole. The output may not grow past a
// limit, so that a small stream that inflates without end stops at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Result.h"

namespace qv {

class GzipStream {
public:
    // What became of the bytes fed so far.
    enum class Fed {
        kTaken,    // inflated and handed on; more may follow
        kTooLong,  // the output would pass the limit
        kCorrupt,  // not a gzip member, or one that does not inflate
        kTrailing  // bytes after the member's end
    };
    using Sink = std::function<Status(const char* data, size_t size)>;

    // A stream whose output may hold at most limit bytes; fails only when
    // zlib has no memory for it.
    static Result<GzipStream> Open(uint64_t limit);

    GzipStream(GzipStream&&) noexcept;
    ~GzipStream();

    // Inflates data and hands every block of output to sink before the next
    // one is made; the sink's failure ends the feeding with its code. Once
    // anything but kTaken has been returned the stream takes nothing more.
    Result<Fed> Feed(const char* data, size_t size, const Sink& sink);
    // Whether the member's end (with its length and CRC checked) was reached.
    bool Ended() const;
    uint64_t Output() const { return output_; }

private:
    struct Inflate;
    GzipStream(std::unique_ptr<Inflate> inflate, uint64_t limit);

    std::unique_ptr<Inflate> inflate_;
    uint64_t limit_;
    uint64_t output_ = 0;
    bool refused_ = false;
};

}  // namespace qv
