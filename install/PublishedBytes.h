#pragma once
#include <string>

#include "manifest/FileInfo.h"

namespace qv {

// True when the file at path holds exactly the bytes that row's manifest
// entry publishes (its SHA256 and, where given, its SIZE). The file is read
// once, in blocks.
bool FileHasPublishedBytes(const std::string& path, const FileInfo& row);

}  // namespace qv
