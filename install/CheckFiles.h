#pragma once
#include <functional>
#include <string>

namespace qv { class InstallRun; }
struct FileInfo;

// Resolves every manifest row's local path and marks the rows to download:
// those missing, those at another version, and in update mode those whose
// bytes are not the published ones.
int CheckFiles(qv::InstallRun* run);

namespace qv {

enum class FetchReason { kNone, kMissing, kVersion, kBytes };

// Why a row's file is fetched, if it is. The installed copy's version and
// bytes are asked for only when they decide.
FetchReason ReasonToFetch(const FileInfo& row, bool installed,
                          const std::function<std::string()>& installedVersion,
                          const std::function<bool()>& bytesArePublished);

// Where a row's file lives: its destination folder and its name.
std::string LocalPathFor(const FileInfo& row);

}  // namespace qv
