/*
 * Keeps the scratch file paths as one string value under the program's key, one path per line;
 * each change reads the whole list, edits it and writes it back, and an empty list deletes the
 * value instead.
 */
#include "system/ScratchFiles.h"

#include <vector>

#include "platform/Platform.h"
#include "system/PlainText.h"
#include "system/ProgramKey.h"

namespace qv {
namespace {

constexpr char kScratchValue[] = "ScratchFiles";
// Room for far more names than are ever written at once.
constexpr size_t kListCapacity = 64 * 1024;

// One path a line: no Windows path holds a line feed.
std::vector<std::string> ReadList() {
    const Result<std::string> data =
        GetPlatform().QueryMachineValue(kProgramKey, kScratchValue, kListCapacity);
    // An absent or unreadable value reads as an empty list.
    if (!data) return {};
    return StoredLines(*data);
}

bool WriteList(const std::vector<std::string>& paths) {
    Platform& platform = GetPlatform();
    if (paths.empty()) return static_cast<bool>(platform.DeleteMachineValue(kProgramKey, kScratchValue));
    std::string text;
    for (const std::string& path : paths) text += path + "\n";
    // The key is made before the value is set, since the value cannot be written without it.
    if (!platform.EnsureMachineKey(kProgramKey)) return false;
    return static_cast<bool>(platform.SetMachineStringValue(kProgramKey, kScratchValue, text));
}

}  // namespace

bool NoteScratchFile(const std::string& path) {
    std::vector<std::string> paths = ReadList();
    paths.push_back(path);
    return WriteList(paths);
}

void ForgetScratchFile(const std::string& path) {
    std::vector<std::string> paths = ReadList();
    std::vector<std::string> kept;
    for (std::string& listed : paths)
        if (listed != path) kept.push_back(std::move(listed));
    // Nothing is written when path was not listed; otherwise every copy of it is dropped.
    if (kept.size() != paths.size()) (void)WriteList(kept);
}

void RemoveLeftScratchFiles() {
    const std::vector<std::string> paths = ReadList();
    if (paths.empty()) return;
    Platform& platform = GetPlatform();
    std::vector<std::string> left;
    // A listed file that is already gone drops off the list; one that exists but cannot be removed
    // stays listed for the next run.
    for (const std::string& path : paths)
        if (platform.FindFile(path) && !platform.RemoveFile(path)) left.push_back(path);
    (void)WriteList(left);
}

}  // namespace qv
