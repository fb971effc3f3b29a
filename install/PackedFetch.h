#pragma once
// The receiving end of a packed copy's transfer: the gzip bytes are inflated
// as they arrive into the file being written, and what they inflate to is
// held to the row's own SIZE and SHA256.

#include <cstddef>
#include <functional>
#include <memory>

#include "manifest/FileInfo.h"
#include "platform/Platform.h"
#include "system/GzipStream.h"

namespace qv {

// Whether the row's packed copy is fetched before its file: only a signed
// build, which has checked the manifest's PACKED, and only for a row whose
// own length and digest are known to check the inflated bytes against.
bool FetchesPackedCopy(const FileInfo& row);

class PackedBody {
public:
    // Where the inflated bytes go, in order.
    using Sink = std::function<Status(const char* data, size_t size)>;
    static Result<PackedBody> Start(const FileInfo& row, Sink sink);

    // Inflates one block of the copy into the file. A stream that cannot be
    // the row's file is traced and fails with ERROR_INVALID_DATA; Refused()
    // tells that apart from the file's own failures.
    Status Write(const char* data, size_t size);
    bool Refused() const { return refused_; }
    // Once the whole copy is in: true when its stream ended and gave the
    // row's bytes, traced otherwise.
    [[nodiscard]] bool Finish();

private:
    PackedBody(const FileInfo& row, Sink sink, GzipStream stream,
               std::unique_ptr<Sha256Digest> digest)
        : row_(&row), sink_(std::move(sink)), stream_(std::move(stream)), digest_(std::move(digest)) {}
    void Refuse(const char* why);

    const FileInfo* row_;
    Sink sink_;
    GzipStream stream_;
    std::unique_ptr<Sha256Digest> digest_;
    bool refused_ = false;
};

}  // namespace qv
