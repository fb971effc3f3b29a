/*
 * Writes an unhandled exception's boundary and message to the debug log, then ends the program
 * with code 0.
 */
#include "system/EndRunAfterEscape.h"

#include "platform/Format.h"
#include "platform/Platform.h"
#include "system/DebugLog.h"

namespace qv {

void EndRunAfterEscape(const char* boundary, const std::string& what) {
    WriteDebugLog(Format("처리되지 않은 예외 (%s): %s", boundary, what.c_str()).c_str());
    ExitProgram(0);
}

}  // namespace qv
