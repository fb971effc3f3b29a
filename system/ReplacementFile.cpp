#include "system/ReplacementFile.h"

#include <cstdint>

#include "platform/Format.h"
#include "platform/WinDefs.h"
#include "system/ScratchFiles.h"

namespace qv {
namespace {

// Short names tried before the write gives up.
const int kNameTries = 64;

}  // namespace

Result<ReplacementFile> ReplacementFile::Create(const std::string& destination) {
    const std::string folder = destination.substr(0, destination.rfind('\\') + 1);
    uint32_t hash = 2166136261u;
    for (unsigned char c : destination) hash = (hash ^ c) * 16777619u;
    Platform& platform = GetPlatform();
    for (int i = 0; i < kNameTries; ++i) {
        std::string candidate =
            Format("%s~%04x", folder.c_str(), static_cast<unsigned>((hash + i) & 0xFFFF));
        // Listed before it exists, so that no moment leaves it unlisted.
        (void)NoteScratchFile(candidate);
        // Created only if new, in one call: no look beforehand per file.
        Result<std::unique_ptr<OutputFile>> file = platform.CreateOutputFile(candidate);
        if (file) return ReplacementFile(destination, std::move(candidate), std::move(*file));
        ForgetScratchFile(candidate);
        // A folder of that name refuses as a folder that cannot be written does.
        if (file.error() == ERROR_FILE_EXISTS ||
            (file.error() == ERROR_ACCESS_DENIED && platform.FindFile(candidate)))
            continue;
        return SystemError{file.error()};
    }
    return SystemError{ERROR_FILE_EXISTS};
}

ReplacementFile ReplacementFile::Adopt(const std::string& destination, const std::string& path) {
    // Listed before whoever kept it lets go, so that no moment leaves it unlisted.
    (void)NoteScratchFile(path);
    return ReplacementFile(destination, path, nullptr);
}

ReplacementFile::~ReplacementFile() { Discard(); }

Status ReplacementFile::Write(const void* data, size_t size) {
    if (path_.empty() || !file_) return SystemError{ERROR_INVALID_HANDLE};
    return file_->Write(data, size);
}

Status ReplacementFile::Pause() {
    if (path_.empty()) return SystemError{ERROR_INVALID_HANDLE};
    if (!file_) return Status();
    const Status closed = file_->Close();
    file_.reset();
    return closed;
}

Status ReplacementFile::Reopen() {
    if (path_.empty()) return SystemError{ERROR_INVALID_HANDLE};
    if (file_) return Status();
    Result<std::unique_ptr<OutputFile>> file = GetPlatform().OpenOutputFileAtEnd(path_);
    if (!file) return SystemError{file.error()};
    file_ = std::move(*file);
    return Status();
}

std::string ReplacementFile::Release() {
    if (file_) (void)file_->Close();
    file_.reset();
    return std::exchange(path_, std::string());
}

Status ReplacementFile::Commit() {
    if (path_.empty()) return SystemError{ERROR_INVALID_HANDLE};
    Status done = file_ ? file_->Close() : Status();
    if (done) done = GetPlatform().MoveFileOver(path_, destination_);
    if (!done) {
        Discard();
        return done;
    }
    ForgetScratchFile(path_);
    path_.clear();
    return done;
}

void ReplacementFile::Discard() {
    if (path_.empty()) return;
    // Closed first: a file still open cannot be removed.
    if (file_) (void)file_->Close();
    (void)GetPlatform().RemoveFile(path_);
    ForgetScratchFile(path_);
    path_.clear();
}

Status WriteWholeFile(const std::string& path, const std::string& text) {
    Result<ReplacementFile> file = ReplacementFile::Create(path);
    if (!file) return SystemError{file.error()};
    const Status written = file->Write(text.data(), text.size());
    if (!written) return written;
    return file->Commit();
}

}  // namespace qv
