/*
 * Keeps the list of broken-off downloads as one text value under the program's machine key. Each
 * part takes one tab-separated line with its destination, partial path, digest, byte count and
 * validator. Every public call reads the whole list, changes it in memory and writes it back
 * whole, and an empty list deletes the value. Parts are matched on destination, ignoring case.
 * Where a call removes a part's file, the part's line is dropped only once the file is gone.
 */
#include "system/KeptDownloads.h"

#include <algorithm>

#include "platform/Format.h"
#include "platform/Platform.h"
#include "system/NameCase.h"
#include "system/PlainText.h"
#include "system/ProgramKey.h"
#include "system/ScratchFiles.h"

namespace qv {
namespace {

constexpr char kKeptValue[] = "KeptDownloads";
// The read buffer handed to the registry read. A failed read counts as an empty list.
constexpr size_t kListCapacity = 64 * 1024;
constexpr char kSeparator = '\t';

// No field may hold the separators or anything a header line cannot carry.
bool Listable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Rejects control characters, tab and newline among them, and DEL. Bytes above 0x7F pass.
        return u >= 0x20 && u != 0x7F;
    });
}

std::optional<KeptDownload> ParseLine(const std::string& line) {
    const std::vector<std::string> fields = SplitAt(line, kSeparator);
    // Requires exactly five fields and a count of at most 19 decimal digits. Such a count always
    // fits an unsigned long long, so std::stoull cannot throw here.
    if (fields.size() != 5 || fields[3].empty() ||
        fields[3].find_first_not_of("0123456789") != std::string::npos || fields[3].size() > 19)
        return std::nullopt;
    return KeptDownload{fields[0], fields[1], fields[2], std::stoull(fields[3]), fields[4]};
}

// A line that does not read as a part is dropped: there is no file to name.
std::vector<KeptDownload> ReadList() {
    const Result<std::string> data =
        GetPlatform().QueryMachineValue(kProgramKey, kKeptValue, kListCapacity);
    std::vector<KeptDownload> parts;
    if (!data) return parts;
    for (const std::string& line : StoredLines(*data))
        if (std::optional<KeptDownload> part = ParseLine(line)) parts.push_back(std::move(*part));
    return parts;
}

bool WriteList(const std::vector<KeptDownload>& parts) {
    Platform& platform = GetPlatform();
    // An empty list deletes the value instead of writing empty text.
    if (parts.empty()) return static_cast<bool>(platform.DeleteMachineValue(kProgramKey, kKeptValue));
    std::string text;
    for (const KeptDownload& p : parts)
        text += Format("%s\t%s\t%s\t%llu\t%s\n", p.destination.c_str(), p.partial.c_str(),
                       p.sha256.c_str(), static_cast<unsigned long long>(p.bytes),
                       p.validator.c_str());
    // On a first write the key may not exist yet.
    if (!platform.EnsureMachineKey(kProgramKey)) return false;
    return static_cast<bool>(platform.SetMachineStringValue(kProgramKey, kKeptValue, text));
}

// False when the file is still there: it stays listed for the next try.
bool RemovePart(const KeptDownload& part) {
    Platform& platform = GetPlatform();
    // A file that is already missing counts as removed.
    return !platform.FindFile(part.partial) || platform.RemoveFile(part.partial);
}

bool HoldsItsBytes(const KeptDownload& part) {
    const Result<FileStamp> stamp = GetPlatform().QueryFileStamp(part.partial);
    // A count of 0 marks a part that was still being written, so such a part never matches.
    return part.bytes > 0 && stamp && stamp->size == part.bytes;
}

}  // namespace

bool KeepDownload(const KeptDownload& part) {
    // A field that would break the line format refuses the whole part before the list is read.
    if (!Listable(part.destination) || !Listable(part.partial) || !Listable(part.sha256) ||
        !Listable(part.validator) || part.destination.find(kSeparator) != std::string::npos)
        return false;
    std::vector<KeptDownload> parts = ReadList();
    // Keeps at most one line per destination. An earlier line is replaced, and its file is left
    // where it is.
    parts.erase(std::remove_if(parts.begin(), parts.end(),
                               [&](const KeptDownload& p) {
                                   return SameNameIgnoringCase(p.destination, part.destination);
                               }),
                parts.end());
    parts.push_back(part);
    return WriteList(parts);
}

std::optional<KeptDownload> FindKeptDownload(const std::string& destination,
                                             const std::string& sha256) {
    std::vector<KeptDownload> parts = ReadList();
    const auto found = std::find_if(parts.begin(), parts.end(), [&](const KeptDownload& p) {
        return SameNameIgnoringCase(p.destination, destination);
    });
    if (found == parts.end()) return std::nullopt;
    // A matching digest is not enough on its own: the file's size must still equal the recorded
    // count.
    if (found->sha256 == sha256 && HoldsItsBytes(*found)) return *found;
    // Another release's bytes, or a file that no longer holds what was kept.
    if (RemovePart(*found)) {
        parts.erase(found);
        (void)WriteList(parts);
    }
    return std::nullopt;
}

void DropKeptDownload(const std::string& destination) {
    std::vector<KeptDownload> parts = ReadList();
    const auto found = std::find_if(parts.begin(), parts.end(), [&](const KeptDownload& p) {
        return SameNameIgnoringCase(p.destination, destination);
    });
    // Nothing changes when the destination is not listed or its file cannot be removed.
    if (found == parts.end() || !RemovePart(*found)) return;
    parts.erase(found);
    (void)WriteList(parts);
}

void ForgetKeptDownload(const std::string& destination) {
    std::vector<KeptDownload> parts = ReadList();
    const size_t before = parts.size();
    parts.erase(std::remove_if(parts.begin(), parts.end(),
                               [&](const KeptDownload& p) {
                                   return SameNameIgnoringCase(p.destination, destination);
                               }),
                parts.end());
    // The list is rewritten only when a line was actually taken off, and no file is touched.
    if (parts.size() != before) (void)WriteList(parts);
}

void SettleKeptDownloads() {
    std::vector<KeptDownload> parts = ReadList();
    if (parts.empty()) return;
    Platform& platform = GetPlatform();
    std::vector<KeptDownload> settled;
    bool changed = false;
    for (KeptDownload& part : parts) {
        // A zero count marks a part that a cut-short run was writing.
        if (part.bytes == 0) {
            changed = true;
            const Result<FileStamp> stamp = platform.QueryFileStamp(part.partial);
            // Nothing written, or nothing left: the scratch clean-up takes the rest.
            if (!stamp || stamp->size == 0) continue;
            // For example, a part whose file now holds 1500 bytes is listed with bytes set to
            // 1500.
            part.bytes = stamp->size;
        }
        settled.push_back(part);
    }
    // Until the list says what they hold, the scratch clean-up may take them.
    if (changed && !WriteList(settled)) return;
    // Every part still on the list now carries a count, so each can leave the scratch list.
    for (const KeptDownload& part : settled) ForgetScratchFile(part.partial);
}

void DropKeptDownloadsExcept(const std::vector<WantedDownload>& wanted) {
    const std::vector<KeptDownload> parts = ReadList();
    std::vector<KeptDownload> kept;
    for (const KeptDownload& part : parts) {
        const bool continued = std::any_of(wanted.begin(), wanted.end(), [&](const WantedDownload& w) {
            // A part is kept only when both its destination, ignoring case, and its digest match a
            // wanted file.
            return SameNameIgnoringCase(w.destination, part.destination) && w.sha256 == part.sha256;
        });
        // A part whose file cannot be removed stays listed, so it is tried again later.
        if (continued || !RemovePart(part)) kept.push_back(part);
    }
    if (kept.size() != parts.size()) (void)WriteList(kept);
}

}  // namespace qv
