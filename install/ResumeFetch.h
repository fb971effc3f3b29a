#pragma once
// One file's bytes through the tries of its transfer. In a signed build, a
// row with SHA256 and SIZE whose transfer broke after kMinimumKeptBytes keeps
// them beside its destination, and the next try asks only for the rest
// (Range, with If-Range naming the reply they came from). When the run ends
// with the transfer still broken, or is cut short while the bytes are
// written, they are kept for the next run while the row's digest stays the
// same (system/KeptDownloads.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "manifest/FileInfo.h"
#include "platform/Platform.h"
#include "system/ReplacementFile.h"

namespace qv {

// Fewer bytes than this are fetched again rather than continued.
constexpr uint64_t kMinimumKeptBytes = 1024 * 1024;

class ResumableFile {
public:
    // resumable: the row's bytes may be continued. Takes over what an earlier
    // run kept for destination when it is of the row's digest. onBytes, when
    // given, hears how many of the file's bytes are in place as they arrive.
    ResumableFile(const FileInfo& row, std::string destination, bool resumable,
                  std::function<void(uint64_t bytes)> onBytes);
    // Bytes other than the row's file: name for the traces, their own
    // digest and length.
    ResumableFile(std::string name, std::string sha256, int64_t size, std::string destination,
                  bool resumable, std::function<void(uint64_t bytes)> onBytes);
    ResumableFile(const ResumableFile&) = delete;
    ResumableFile& operator=(const ResumableFile&) = delete;
    // What was not kept goes.
    ~ResumableFile() { Drop(); }

    // Extra header lines for the next request; empty unless bytes are kept.
    std::string RequestHeaders() const;

    enum class Reply {
        kWhole,    // the whole file: an accepted status, or 200 to a range request
        kRest,     // the rest of the kept bytes: 206 for exactly them
        kRefused,  // anything else
    };
    // What the reply to that request brings.
    Reply Judge(HttpRequest& request, const Result<uint32_t>& status);
    // Where a reply of that kind goes on from.
    uint64_t Offset(Reply reply) const;
    // Where bytes read again from a kept file go besides the digest.
    using Replay = std::function<Status(const char* data, size_t size)>;
    // Ready for the body of a reply of that kind: the kept file continued,
    // its bytes read again into digest (and replay), or a new file in place
    // of anything kept.
    [[nodiscard]] Status Open(Reply reply, Sha256Digest* digest, const Replay& replay = nullptr);
    [[nodiscard]] Status Write(const char* data, size_t size);
    // Moves the file over its destination.
    [[nodiscard]] Status Commit();

    // After a try that broke for a passing cause: enough bytes stay for the
    // next try, fewer go.
    void Broke();
    // After the last try broke so: enough bytes stay for the next run.
    void KeepForNextRun();
    // The bytes so far go, whatever the next try gets.
    void Drop();

private:
    bool Continuable() const;
    // Lists the file being written, its byte count left to what it holds,
    // once it is worth continuing: a run cut short then leaves it to the next.
    void ListWhileWritten();

    std::string name_;
    std::string sha256_;
    int64_t size_;
    std::string destination_;
    bool resumable_;
    std::function<void(uint64_t)> onBytes_;
    std::optional<ReplacementFile> file_;
    uint64_t bytes_ = 0;          // in file_
    bool kept_ = false;           // file_ is paused to be continued
    bool listed_ = false;         // a record of destination_ is on the list of kept parts
    bool listedLive_ = false;     // file_'s listing without a count was tried
    std::string validator_;       // of the reply that file_'s bytes began with
    std::string replyValidator_;  // of the reply last judged
};

// Where a packed copy's kept bytes are listed for destination: apart from
// the file's own, so that each is continued by a transfer of its own bytes.
std::string PackedPartKey(const std::string& destination);

// Signed builds: the parts kept for the staged copies of rows are the only
// ones that may stay; any other goes, with its record.
void DropKeptPartsExceptFor(const std::vector<int>& rows);

}  // namespace qv
