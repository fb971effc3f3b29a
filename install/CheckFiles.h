#pragma once
#include <string>

class CQVKestrionv4SetupDlg;
struct FileInfo;

// Resolves every manifest row's local path and marks the rows to download.
int CheckFiles(CQVKestrionv4SetupDlg* dialog);

namespace qv {

// Where a row's file lives: its destination folder and its name.
std::string LocalPathFor(const FileInfo& row);

}  // namespace qv
