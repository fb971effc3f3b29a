#include "install/ResumeFetch.h"

#include <vector>

#include "platform/Format.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
#include "system/KeptDownloads.h"
#include "system/ScratchFiles.h"
#include "system/ServerRequest.h"

namespace qv {
namespace {

// Only text a header line can carry unchanged names a reply.
bool PlainHeaderText(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) return false;
    }
    return true;
}

// The reply's validator for If-Range: a strong ETag, else Last-Modified.
// A weak ETag never matches a range request, so it is passed over.
std::string ValidatorOf(HttpRequest& request) {
    const Result<std::string> headers = request.QueryRawHeaders();
    if (!headers) return std::string();
    const std::optional<std::string> etag = HeaderValue(*headers, "ETag");
    if (etag && etag->rfind("W/", 0) != 0 && PlainHeaderText(*etag)) return *etag;
    const std::optional<std::string> modified = HeaderValue(*headers, "Last-Modified");
    if (modified && PlainHeaderText(*modified)) return *modified;
    return std::string();
}

// Feeds exactly the first `bytes` of the file at path to digest and replay.
Status ReadAgain(const std::string& path, uint64_t bytes, Sha256Digest* digest,
                 const ResumableFile::Replay& replay) {
    Result<std::unique_ptr<InputFile>> file = GetPlatform().OpenInputFile(path);
    if (!file) return SystemError{file.error()};
    std::vector<char> buffer(64 * 1024);
    uint64_t total = 0;
    for (;;) {
        const Result<size_t> read = (*file)->Read(buffer.data(), buffer.size());
        if (!read) return SystemError{read.error()};
        if (*read == 0) break;
        total += *read;
        if (total > bytes) break;
        if (digest) digest->Update(buffer.data(), *read);
        if (replay) {
            const Status taken = replay(buffer.data(), *read);
            if (!taken) return taken;
        }
    }
    if (total != bytes) return SystemError{ERROR_INVALID_DATA};
    return Status();
}

}  // namespace

ResumableFile::ResumableFile(const FileInfo& row, std::string destination, bool resumable,
                             std::function<void(uint64_t bytes)> onBytes)
    : ResumableFile(row.strName, row.strSha256, row.nSize, std::move(destination), resumable,
                    std::move(onBytes)) {}

ResumableFile::ResumableFile(std::string name, std::string sha256, int64_t size,
                             std::string destination, bool resumable,
                             std::function<void(uint64_t bytes)> onBytes)
    : name_(std::move(name)),
      sha256_(std::move(sha256)),
      size_(size),
      destination_(std::move(destination)),
      // A file no longer than the least kept part never has one to continue.
      resumable_(resumable && !sha256_.empty() && size_ > static_cast<int64_t>(kMinimumKeptBytes)),
      onBytes_(std::move(onBytes)) {
    if (!resumable_) return;
    const std::optional<KeptDownload> part = FindKeptDownload(destination_, sha256_);
    if (!part) return;
    // Listed on both lists until it is continued, completed or dropped.
    file_.emplace(ReplacementFile::Adopt(destination_, part->partial));
    listed_ = true;
    bytes_ = part->bytes;
    validator_ = part->validator;
    kept_ = Continuable();
    if (!kept_) Drop();
}

bool ResumableFile::Continuable() const {
    return resumable_ && file_ && PlainHeaderText(validator_) && bytes_ >= kMinimumKeptBytes &&
           bytes_ < static_cast<uint64_t>(size_);
}

std::string ResumableFile::RequestHeaders() const {
    if (!kept_) return std::string();
    return Format("Range: bytes=%llu-\r\nIf-Range: %s\r\n", static_cast<unsigned long long>(bytes_),
                  validator_.c_str());
}

ResumableFile::Reply ResumableFile::Judge(HttpRequest& request, const Result<uint32_t>& status) {
    replyValidator_.clear();
    if (!status) return Reply::kRefused;
    if (kept_ && *status == 206) {
        const Result<std::string> headers = request.QueryRawHeaders();
        const std::string expected =
            Format("bytes %llu-%llu/%llu", static_cast<unsigned long long>(bytes_),
                   static_cast<unsigned long long>(size_ - 1), static_cast<unsigned long long>(size_));
        if (headers && HeaderValue(*headers, "Content-Range") == expected) return Reply::kRest;
        WriteDebugLog(Format("이어받기 범위 불일치: %s", name_.c_str()).c_str());
        return Reply::kRefused;
    }
    // A 416 answers the range, not the file.
    if (kept_ ? *status != 200 : !IsAcceptedStatus(status)) return Reply::kRefused;
    if (resumable_) replyValidator_ = ValidatorOf(request);
    return Reply::kWhole;
}

uint64_t ResumableFile::Offset(Reply reply) const { return reply == Reply::kRest ? bytes_ : 0; }

Status ResumableFile::Open(Reply reply, Sha256Digest* digest, const Replay& replay) {
    if (reply == Reply::kRest && kept_) {
        // The digest covers the file as it is on disk, not as it was sent.
        if (digest || replay) {
            const Status read = ReadAgain(file_->Path(), bytes_, digest, replay);
            if (!read) return read;
        }
        const Status reopened = file_->Reopen();
        if (!reopened) return reopened;
        // From here on the file grows past the count it is listed with.
        listedLive_ = false;
        ListWhileWritten();
        WriteDebugLog(Format("이어받기 %llu: %s", static_cast<unsigned long long>(bytes_),
                             name_.c_str())
                          .c_str());
    } else {
        Drop();
        Result<ReplacementFile> created = ReplacementFile::Create(destination_);
        if (!created) return SystemError{created.error()};
        file_.emplace(std::move(*created));
        validator_ = replyValidator_;
        listedLive_ = false;
    }
    kept_ = false;
    if (onBytes_) onBytes_(bytes_);
    return Status();
}

Status ResumableFile::Write(const char* data, size_t size) {
    if (!file_) return SystemError{ERROR_INVALID_HANDLE};
    const Status written = file_->Write(data, size);
    if (!written) return written;
    bytes_ += size;
    if (!listedLive_) ListWhileWritten();
    if (onBytes_) onBytes_(bytes_);
    return written;
}

void ResumableFile::ListWhileWritten() {
    if (!resumable_ || !file_ || bytes_ < kMinimumKeptBytes || !PlainHeaderText(validator_)) return;
    // Tried once a file: a list that cannot be written would cost a try a block.
    listedLive_ = true;
    // A count of 0: whatever the file holds when the next run looks.
    if (KeepDownload(KeptDownload{destination_, file_->Path(), sha256_, 0, validator_}))
        listed_ = true;
}

Status ResumableFile::Commit() {
    if (!file_) return SystemError{ERROR_INVALID_HANDLE};
    const Status placed = file_->Commit();
    file_.reset();
    // Moved in, or removed: either way there is nothing left to continue.
    if (listed_) ForgetKeptDownload(destination_);
    listed_ = false;
    return placed;
}

void ResumableFile::Broke() {
    if (!file_ || kept_) return;
    // Bytes whose close failed may not all be on disk.
    if (Continuable() && file_->Pause())
        kept_ = true;
    else
        Drop();
}

void ResumableFile::KeepForNextRun() {
    Broke();
    if (!kept_) return;
    if (!KeepDownload(KeptDownload{destination_, file_->Path(), sha256_, bytes_, validator_})) {
        Drop();
        return;
    }
    ForgetScratchFile(file_->Release());
    file_.reset();
    kept_ = false;
    listed_ = false;
    WriteDebugLog(Format("이어받을 부분 보관 %llu: %s", static_cast<unsigned long long>(bytes_),
                         name_.c_str())
                      .c_str());
}

void ResumableFile::Drop() {
    file_.reset();
    if (listed_) ForgetKeptDownload(destination_);
    listed_ = false;
    bytes_ = 0;
    kept_ = false;
    validator_.clear();
}

std::string PackedPartKey(const std::string& destination) { return destination + ".gz"; }

void DropKeptPartsExceptFor(const std::vector<int>& rows) {
    std::vector<WantedDownload> wanted;
    for (int i : rows) {
        const FileInfo& row = g_FileInfo[i];
        if (row.strSha256.empty() || row.nSize < 0 || row.strLocalPath.empty()) continue;
        const std::string staged = StagedPathOf(row.strLocalPath);
        wanted.push_back(WantedDownload{staged, row.strSha256});
        // What its packed copy kept is continued as well.
        if (!row.packed.sha256.empty())
            wanted.push_back(WantedDownload{PackedPartKey(staged), row.packed.sha256});
    }
    DropKeptDownloadsExcept(wanted);
}

}  // namespace qv
