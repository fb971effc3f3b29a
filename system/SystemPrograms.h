#pragma once
// The programs of the system that the installer starts, each by its full
// path. The installer runs as administrator from wherever it was saved, and
// Windows looks for a bare program name in the program's own folder and the
// current folder before the System folder: a file planted there would run
// in its place.

#include <optional>
#include <string>

namespace qv {

// regsvr32.exe of the System folder; empty when the folder cannot be told.
std::string Regsvr32Path();

// regsvr32's parameters that register dllPath without a word: the path in
// quotes, so that regsvr32 takes a path with blanks as one.
std::string Regsvr32Parameters(const std::string& dllPath);

// The iexplore.exe the system registers (App Paths), else the one under
// Program Files; nothing when neither file exists.
std::optional<std::string> BrowserPath();

// Opens page in the browser. Without one nothing is started, and a trace
// line says so.
void OpenPageInBrowser(const std::string& page);

}  // namespace qv
