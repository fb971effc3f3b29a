#pragma once
// Window procedures and thread start routines are boundaries that no
// exception may unwind through: on i686 MinGW that is undefined, and at best
// it ends the process with a code other than 0. Whatever reaches one ends at
// the program's handler instead.

#include <string>

namespace qv {

// Traces what happened and ends the run. Set once at start-up.
using EscapeHandler = void (*)(const char* boundary, const std::string& what);
void SetEscapeHandler(EscapeHandler handler);

// Hands the exception being handled to the handler; call it only inside a
// catch block. Ends the process with 0 even if the handler returns.
[[noreturn]] void HandleEscapedException(const char* boundary);

}  // namespace qv
