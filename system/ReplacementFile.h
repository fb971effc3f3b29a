#pragma once
// A file written beside its destination and moved over it only once it is
// whole, so that neither a failed write nor a killed process leaves a partial
// file under the real name, and an earlier copy stays until the new one is
// complete.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "platform/Platform.h"

namespace qv {

class ReplacementFile {
public:
    // A new file beside destination. Its name ("~" and four hexadecimal
    // digits) is never longer than the destination's own, so that a path
    // that fits also fits while it is written; an existing file of that name
    // is never touched.
    static Result<ReplacementFile> Create(const std::string& destination);
    // Takes over the file at path, written for destination by an earlier
    // run, listed again from now on; closed until Reopen.
    static ReplacementFile Adopt(const std::string& destination, const std::string& path);

    ReplacementFile(ReplacementFile&& other) noexcept
        : destination_(std::move(other.destination_)),
          path_(std::exchange(other.path_, std::string())),
          file_(std::move(other.file_)) {}
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    // Closes and removes the file unless it was committed.
    ~ReplacementFile();

    Status Write(const void* data, size_t size);
    // Closes the file and moves it over the destination.
    Status Commit();
    // Closes and removes the file; the destination stays as it was.
    void Discard();

    // Closes the file and keeps it, still listed, for more bytes later.
    Status Pause();
    // Opens a paused file again after its last byte.
    Status Reopen();
    // Closes the file and leaves it, on the list, to whoever keeps it
    // beyond this run; its path. Nothing is held afterwards.
    std::string Release();
    const std::string& Path() const { return path_; }

private:
    ReplacementFile(std::string destination, std::string path, std::unique_ptr<OutputFile> file)
        : destination_(std::move(destination)), path_(std::move(path)), file_(std::move(file)) {}

    std::string destination_;
    std::string path_;  // empty once committed or discarded
    std::unique_ptr<OutputFile> file_;  // null while paused
};

// Replaces the file at path with exactly text, through a ReplacementFile.
Status WriteWholeFile(const std::string& path, const std::string& text);

}  // namespace qv
