/*
 * Builds the batch text from a pending swap's entries, each line ending in CRLF. The plain form
 * concatenates one entry's renames after another. The guarded form first exits unless every staged
 * copy exists. It then renames each installed file to its kept-back name and the staged copy into
 * place, jumping to a numbered undo label on failure. It runs service commands only after all
 * renames.
 */
#include "install/SwapBatch.h"

#include "platform/Format.h"

namespace qv {
namespace {

// Without a backslash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string NameOf(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

// A path in double quotes, its percent signs doubled so that the command
// interpreter reads them as they are.
std::string Quoted(const std::string& path) {
    std::string text = "\"";
    for (char c : path) {
        // For example, 50%dir becomes "50%%dir".
        if (c == '%') text += '%';
        text += c;
    }
    return text + "\"";
}

}  // namespace

std::string BatchLinesFor(const std::string& localPath, const std::string& name, bool asService) {
    const char* path = localPath.c_str();
    const char* file = name.c_str();
    if (asService)
        return Format("ren %s %s_old\r\nren %s_new %s\r\n%s -remove\r\n%s -install\r\n%s -start",
                      path, file, path, file, path, path, path) +
               "\r\n";
    return Format("ren %s %s_old\r\nren %s_new %s\r\n", path, file, path, file);
}

std::string PlainSwapBatch(const PendingSwap& swap) {
    std::string batch;
    for (const SwapEntry& entry : swap.entries)
        batch += BatchLinesFor(entry.path, entry.name, entry.service);
    return batch;
}

std::string GuardedSwapBatch(const PendingSwap& swap) {
    const std::vector<SwapEntry>& entries = swap.entries;
    std::string batch = "@echo off\r\n";
    for (const SwapEntry& entry : entries)
        batch += "if not exist " + Quoted(entry.StagedPath()) + " goto end\r\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const SwapEntry& entry = entries[i];
        const std::string path = Quoted(entry.path);
        // Labels count from 1, so entry 0 jumps to undo1.
        const std::string undo = Format(" goto undo%u\r\n", static_cast<unsigned>(i + 1));
        batch += "if exist " + path + " ren " + path + " " + Quoted(NameOf(entry.keptBack)) + "\r\n";
        // The path still being there means the installed copy could not be renamed away.
        batch += "if exist " + path + undo;
        batch += "ren " + Quoted(entry.StagedPath()) + " " + Quoted(NameOf(entry.path)) + "\r\n";
        batch += "if not exist " + path + undo;
    }
    for (const SwapEntry& entry : entries) {
        if (!entry.service) continue;
        for (const char* command : {" -remove", " -install", " -start"})
            batch += Quoted(entry.path) + command + "\r\n";
    }
    // A run with no failure skips every undo block.
    batch += "goto end\r\n";
    // Undone last to first: the file that failed, then every one before it.
    for (size_t i = entries.size(); i-- > 0;) {
        const SwapEntry& entry = entries[i];
        const std::string path = Quoted(entry.path);
        batch += Format(":undo%u\r\n", static_cast<unsigned>(i + 1));
        // The new copy goes back to the staged name only when that name is free, which means it
        // had moved.
        batch += "if not exist " + Quoted(entry.StagedPath()) + " if exist " + path + " ren " +
                 path + " " + Quoted(NameOf(entry.StagedPath())) + "\r\n";
        batch += "if exist " + Quoted(entry.keptBack) + " if not exist " + path + " ren " +
                     Quoted(entry.keptBack) + " " + Quoted(NameOf(entry.path)) + "\r\n";
    }
    return batch + ":end\r\n";
}

}  // namespace qv
