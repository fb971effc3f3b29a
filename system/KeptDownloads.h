#pragma once
// Parts of files whose transfer broke, kept from one run to the next so that
// the next run continues them instead of starting over. Each is listed under
// the program's key with what it belongs to; a listed part is taken over by
// the next fetch of its file, or removed once nothing fetches it any more.
// Between runs a part is on this list and not on the scratch list; it moves
// from one to the other with the first written before the second lets go,
// so that a run cut short at any moment leaves it on one of them. A part
// still being written is on both, listed without a count; a run cut short
// then leaves it to the next run's start, which counts what it holds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct KeptDownload {
    std::string destination;  // the file the bytes are the beginning of
    std::string partial;      // where they are
    std::string sha256;       // the published digest of the whole file
    uint64_t bytes = 0;       // how many there are; 0 while they are written
    std::string validator;    // the ETag or Last-Modified of the reply they came from
};

// Lists part in place of any kept for its destination; it stays on the
// scratch list until the caller takes it off. False when the list cannot be
// written or the part's texts cannot be listed.
bool KeepDownload(const KeptDownload& part);

// The part kept for destination when it has the digest sha256 and its file
// still holds its bytes; a part that does not is removed with its file.
// Nothing when there is none.
std::optional<KeptDownload> FindKeptDownload(const std::string& destination,
                                             const std::string& sha256);

// Removes the part kept for destination, if any, with its record.
void DropKeptDownload(const std::string& destination);

// Takes the part of destination off the list, once it is on the scratch list again.
void ForgetKeptDownload(const std::string& destination);

// At a run's start, before the scratch files go: parts that a run cut short
// was writing are listed with what their files hold and kept from the
// scratch clean-up, as every listed part is.
void SettleKeptDownloads();

struct WantedDownload {
    std::string destination;
    std::string sha256;
};

// Removes every kept part that no file of wanted (same destination, same
// digest) will continue; all of them when wanted is empty.
void DropKeptDownloadsExcept(const std::vector<WantedDownload>& wanted);

}  // namespace qv
