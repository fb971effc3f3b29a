#pragma once
#include <string>

constexpr int FOLDER_WINDOWS = 10;
constexpr int FOLDER_SYSTEM = 11;

// The Windows folder for 10, the System folder for 11, without a trailing
// backslash; empty for any other code or when the shell cannot tell.
std::string GetSpecialFolder(int code);

// The fixed file version as "a, b, c, d"; "1, 0, 0, 0" without one.
std::string GetFileVersionString(const char* path);

// 0 when the file's version text is exactly requiredVersion.
int CompareFileVersion(const char* path, const char* requiredVersion);

bool IsVistaOrLater();

namespace qv {

// What an update adds to an installed file's name for the copy it stages beside it.
constexpr char kStagedSuffix[] = "_new";
// The copy of an installed file that an update stages beside it.
std::string StagedPathOf(const std::string& localPath);

}  // namespace qv
