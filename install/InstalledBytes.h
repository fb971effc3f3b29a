#pragma once
// Whether an installed file holds the published bytes, read as seldom as
// possible: a record of each file last found matching (its size, times,
// identity and the digest it matched) spares reading it again while it stays
// as it was. The record lives under the program's key, where only
// administrators write.
#include <string>

#include "manifest/FileInfo.h"
#include "system/ProgramKey.h"

namespace qv {

// True when the file at path holds the bytes row publishes (its SHA256 and
// SIZE). Reads the file unless the record vouches for it as it is now, and
// records a match.
bool InstalledCopyIsPublished(const std::string& path, const FileInfo& row);

// Records that the file now at copyPath holds bytes of digest sha256, under
// path: the same file, or a staged copy that will be renamed to path, which
// keeps its size and time.
void RememberVerifiedFile(const std::string& path, const std::string& copyPath,
                          const std::string& sha256);

}  // namespace qv
