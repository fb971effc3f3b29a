/*
 * Holds the process-wide escape handler in an atomic, so any thread reads what start-up stored.
 * The current exception is rethrown to recover its message.
 */
#include "platform/Boundary.h"

#include <atomic>
#include <exception>

#include "platform/Platform.h"

namespace qv {
namespace {
std::atomic<EscapeHandler> g_handler{nullptr};
}  // namespace

void SetEscapeHandler(EscapeHandler handler) { g_handler.store(handler); }

void HandleEscapedException(const char* boundary) {
    std::string what = "unknown exception";
    try {
        // Rethrows the exception being handled; this is why the call must come from inside a catch
        // block.
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    if (const EscapeHandler handler = g_handler.load()) handler(boundary, what);
    // Exit code 0 even after a failure.
    ExitProgram(0);
}

}  // namespace qv
