/*
 * Decides whether a row's gzip copy is fetched and receives that copy. Start opens an inflating
 * stream sized from the row and starts a SHA-256 digest. Write feeds each arriving block through
 * the stream, which hands its inflated output to both the digest and the sink. Finish then checks
 * that the stream ended and that the length and digest match the row. Refuse marks the body and
 * traces the reason with the row's name.
 */
#include "install/PackedFetch.h"

#include "manifest/ManifestIntegrity.h"
#include "manifest/ManifestKey.h"
#include "platform/Format.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"

namespace qv {

// All four must hold; a negative nSize is treated as not given, and such a row is fetched plainly.
bool FetchesPackedCopy(const FileInfo& row) {
    return !TrustedManifestKeys().empty() && !row.packed.url.empty() && row.nSize >= 0 &&
           !row.strSha256.empty();
}

Result<PackedBody> PackedBody::Start(const FileInfo& row, Sink sink) {
    Result<GzipStream> stream = GzipStream::Open(static_cast<uint64_t>(row.nSize));
    if (!stream) return SystemError{stream.error()};
    Result<std::unique_ptr<Sha256Digest>> digest = GetPlatform().StartSha256();
    if (!digest) return SystemError{digest.error()};
    return PackedBody(row, std::move(sink), std::move(*stream), std::move(*digest));
}

void PackedBody::Refuse(const char* why) {
    refused_ = true;
    WriteDebugLog(Format("%s: %s", why, row_->strName.c_str()).c_str());
}

Status PackedBody::Write(const char* data, size_t size) {
    const Result<GzipStream::Fed> fed =
        stream_.Feed(data, size, [this](const char* out, size_t length) {
            digest_->Update(out, length);
            return sink_(out, length);
        });
    if (!fed) return SystemError{fed.error()};
    switch (*fed) {
        case GzipStream::Fed::kTaken:
            return {};
        case GzipStream::Fed::kTooLong:
            Refuse("압축 해제 크기 초과");
            break;
        case GzipStream::Fed::kCorrupt:
            Refuse("압축 파일 손상");
            break;
        case GzipStream::Fed::kTrailing:
            Refuse("압축 파일 뒤 데이터");
            break;
    }
    // The three refusals share ERROR_INVALID_DATA; only refused_ tells them apart from a stream or
    // sink error returned earlier.
    return SystemError{ERROR_INVALID_DATA};
}

bool PackedBody::Finish() {
    if (!stream_.Ended()) {
        Refuse("압축 파일 잘림");
        return false;
    }
    // Example: a row of 1000 bytes whose stream ended after inflating 999 fails here rather than
    // at the digest.
    if (stream_.Output() != static_cast<uint64_t>(row_->nSize)) {
        Refuse("파일 크기 불일치");
        return false;
    }
    // The manifest digest must be written exactly as HexOf formats it, since the comparison is
    // plain string equality.
    if (HexOf(digest_->Finish()) != row_->strSha256) {
        Refuse("파일 해시 불일치");
        return false;
    }
    return true;
}

}  // namespace qv
