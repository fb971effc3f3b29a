#include "system/GzipStream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/WinDefs.h"

namespace qv {

namespace {
// Output is handed on in blocks of this size.
constexpr size_t kOutputBlock = 64 * 1024;
// zlib's own gzip handling, and nothing else: no zlib or raw stream.
constexpr int kGzipOnly = 16 + MAX_WBITS;
}  // namespace

// The z_stream stays where it was made: zlib's state points back at it.
struct GzipStream::Inflate {
    z_stream z{};
    bool ended = false;
    std::vector<unsigned char> block = std::vector<unsigned char>(kOutputBlock);
    Inflate() = default;
    Inflate(const Inflate&) = delete;
    Inflate& operator=(const Inflate&) = delete;
    ~Inflate() { inflateEnd(&z); }
};

GzipStream::GzipStream(std::unique_ptr<Inflate> inflate, uint64_t limit)
    : inflate_(std::move(inflate)), limit_(limit) {}
GzipStream::GzipStream(GzipStream&&) noexcept = default;
GzipStream::~GzipStream() = default;

Result<GzipStream> GzipStream::Open(uint64_t limit) {
    auto inflate = std::make_unique<Inflate>();
    // A failed start leaves no state: ending it is then a harmless no-op.
    if (inflateInit2(&inflate->z, kGzipOnly) != Z_OK) return SystemError{ERROR_NOT_ENOUGH_MEMORY};
    return GzipStream(std::move(inflate), limit);
}

bool GzipStream::Ended() const { return inflate_->ended; }

Result<GzipStream::Fed> GzipStream::Feed(const char* data, size_t size, const Sink& sink) {
    if (refused_) return Fed::kCorrupt;
    z_stream& z = inflate_->z;
    const auto refuse = [this](Fed why) {
        refused_ = true;
        return why;
    };
    bool pending = false;  // the output block filled up: zlib may hold more
    for (;;) {
        if (z.avail_in == 0 && !pending) {
            if (size == 0) return Fed::kTaken;
            const size_t piece = std::min<size_t>(size, std::numeric_limits<uInt>::max());
            // zlib reads through a non-const pointer but never writes there.
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            z.avail_in = static_cast<uInt>(piece);
            data += piece;
            size -= piece;
        }
        if (inflate_->ended) return refuse(Fed::kTrailing);
        // Room for one byte past the limit at most: that byte proves the
        // output too long, and nothing beyond it is made.
        const uint64_t room = limit_ - output_ + 1;
        z.next_out = inflate_->block.data();
        z.avail_out = static_cast<uInt>(std::min<uint64_t>(inflate_->block.size(), room));
        const int status = inflate(&z, Z_NO_FLUSH);
        const size_t made = static_cast<size_t>(z.next_out - inflate_->block.data());
        output_ += made;
        if (status == Z_MEM_ERROR) {
            refused_ = true;
            return SystemError{ERROR_NOT_ENOUGH_MEMORY};
        }
        // Z_BUF_ERROR only says that nothing could be done, which with input
        // left would repeat for ever.
        if ((status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) ||
            (status == Z_BUF_ERROR && z.avail_in > 0))
            return refuse(Fed::kCorrupt);
        if (output_ > limit_) return refuse(Fed::kTooLong);
        if (made > 0) {
            const Status taken = sink(reinterpret_cast<const char*>(inflate_->block.data()), made);
            if (!taken) {
                refused_ = true;
                return SystemError{taken.error()};
            }
        }
        if (status == Z_STREAM_END) inflate_->ended = true;
        pending = status != Z_STREAM_END && z.avail_out == 0;
    }
}

}  // namespace qv
