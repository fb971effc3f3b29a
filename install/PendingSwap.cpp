/*
 * Keeps a pending swap as text in one machine value under the program key: a head line, "pending"
 * or "done", followed by one tab-separated line per entry. WritePendingSwap builds that text,
 * ReadPendingSwap parses it back, and ClearPendingSwap deletes the value. Reading tells three
 * cases apart: no value gives nothing, a value that cannot be read or parsed gives an empty swap,
 * and otherwise the parsed swap.
 */
#include "install/PendingSwap.h"

#include "platform/Format.h"
#include "platform/Platform.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
#include "system/PlainText.h"
#include "system/ProgramKey.h"

namespace qv {
namespace {

constexpr char kPendingSwapValue[] = "PendingSwap";
// A thousand entries of long paths.
constexpr size_t kSwapCapacity = 1024 * 1024;
constexpr char kPendingHead[] = "pending";
constexpr char kDoneHead[] = "done";

// A line a file: its flags ("i" installed, "s" service), its path, its name
// and its kept-back path, separated by tabs, which no Windows path holds.
std::optional<PendingSwap> Parse(std::string text) {
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // Every written entry ends in a newline, so splitting leaves an empty last piece, which is
    // dropped next. Example: "pending\n" gives a swap with no entries.
    std::vector<std::string> lines = SplitAt(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The head must match exactly; any other first line rejects the whole record.
    if (lines.empty() || (lines[0] != kPendingHead && lines[0] != kDoneHead)) return std::nullopt;
    PendingSwap swap;
    swap.done = lines[0] == kDoneHead;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = SplitAt(lines[i], '\t');
        // One bad line rejects the whole record, not just that entry. The name may be empty, but
        // the path and kept-back path may not.
        if (fields.size() != 4 || fields[1].empty() || fields[3].empty()) return std::nullopt;
        SwapEntry entry;
        // An empty flag field, "i", "s", "is" and repeated letters are all accepted; any other
        // character rejects the record.
        for (char flag : fields[0]) {
            if (flag == 'i')
                entry.installed = true;
            else if (flag == 's')
                entry.service = true;
            else
                return std::nullopt;
        }
        entry.path = fields[1];
        entry.name = fields[2];
        entry.keptBack = fields[3];
        swap.entries.push_back(std::move(entry));
    }
    return swap;
}

}  // namespace

std::string SwapEntry::StagedPath() const { return StagedPathOf(path); }

std::optional<PendingSwap> ReadPendingSwap() {
    Platform& platform = GetPlatform();
    const Result<std::string> data =
        platform.QueryMachineValue(kProgramKey, kPendingSwapValue, kSwapCapacity);
    if (!data) {
        // A missing value is the normal no-swap case and is not traced.
        if (data.error() == ERROR_FILE_NOT_FOUND) return std::nullopt;
        WriteDebugLog(Format("교체 기록 읽기 실패 %lu", static_cast<unsigned long>(data.error())).c_str());
        return PendingSwap{};
    }
    std::optional<PendingSwap> swap = Parse(*data);
    if (!swap) {
        WriteDebugLog("교체 기록 손상");
        return PendingSwap{};
    }
    return swap;
}

bool WritePendingSwap(const PendingSwap& swap) {
    // The head, the flag letters and the field order must stay in step with Parse.
    std::string text = std::string(swap.done ? kDoneHead : kPendingHead) + "\n";
    for (const SwapEntry& entry : swap.entries)
        text += std::string(entry.installed ? "i" : "") + (entry.service ? "s" : "") + "\t" +
                entry.path + "\t" + entry.name + "\t" + entry.keptBack + "\n";
    Platform& platform = GetPlatform();
    // The key is made first; false if either step fails.
    return platform.EnsureMachineKey(kProgramKey) &&
           platform.SetMachineStringValue(kProgramKey, kPendingSwapValue, text);
}

// A failed delete is ignored.
void ClearPendingSwap() { (void)GetPlatform().DeleteMachineValue(kProgramKey, kPendingSwapValue); }

}  // namespace qv
