#pragma once
#include <string>

namespace qv {

// The program's handler of an exception that reached a boundary: one trace
// line, then the end of the run with 0, as every other end of a run has.
[[noreturn]] void EndRunAfterEscape(const char* boundary, const std::string& what);

}  // namespace qv
