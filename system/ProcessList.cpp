/*
 * Finds processes by image name in a snapshot of the process list, matching each entry's short
 * image name first and, only for a wanted name holding a backslash, the full path queried by
 * process id.
 */
#include "system/ProcessList.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Platform.h"
#include "system/NameCase.h"

namespace {

// NT gives image names without a folder, so a wanted name that holds one can
// only be found in the process's full path.
bool EntryMatches(const qv::ProcessEntry& entry, const std::string& name) {
    if (qv::ImageNameMatches(entry.exeFile, name)) return true;
    if (name.find('\\') == std::string::npos) return false;
    const qv::Result<std::string> path = qv::GetPlatform().QueryProcessImagePath(entry.pid);
    // A failed or empty path query counts as no match.
    return path && !path->empty() && qv::ImageNameMatches(*path, name);
}

}  // namespace

bool qv::ImageNameMatches(const std::string& imageName, const std::string& name) {
    if (imageName.size() == name.size()) return SameNameIgnoringCase(imageName, name);
    if (imageName.size() > name.size()) {
        const size_t start = imageName.size() - name.size();
        // start is at least 1 here, so start - 1 is in range; the required backslash keeps
        // "myapp.exe" from matching a wanted "app.exe".
        return imageName[start - 1] == '\\' && SameNameIgnoringCase(imageName.substr(start), name);
    }
    return false;
}

bool KillProcessByName(const char* name, bool /*bCloseHandles*/) {
    qv::Platform& platform = qv::GetPlatform();
    const qv::Result<std::vector<qv::ProcessEntry>> processes = platform.SnapshotProcesses();
    if (!processes) return false;
    for (const qv::ProcessEntry& entry : *processes) {
        // A process that cannot be ended is passed over, so the result only tells whether the
        // snapshot was taken.
        if (EntryMatches(entry, name)) (void)platform.TerminateProcessById(entry.pid, 0);
    }
    return true;
}

bool IsProcessRunning(const char* name) {
    const qv::Result<std::vector<qv::ProcessEntry>> processes =
        qv::GetPlatform().SnapshotProcesses();
    if (!processes) return false;
    for (const qv::ProcessEntry& entry : *processes)
        if (EntryMatches(entry, name)) return true;
    return false;
}
