#include "manifest/ManifestEntryCheck.h"

#include "manifest/ManifestIntegrity.h"
#include "platform/Platform.h"
#include "system/NameCase.h"
#include "system/PlainText.h"
#include "system/UpdateBatchName.h"

namespace qv {

namespace {

// The names Windows gives its devices in every folder.
bool IsReservedDeviceName(const std::string& name) {
    // Any extension and any trailing dots or blanks still open the device.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    std::string upper;
    for (char c : base) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    if (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0) return false;
    const std::string number = upper.substr(3);
    // Windows takes the superscript digits one to three as well (code page 949 A9F6 to A9F8).
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
           number == "\xA9\xF6" || number == "\xA9\xF7" || number == "\xA9\xF8";
}

bool IsAllowedNameByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-' || c >= 0x80;
}

}  // namespace

bool IsSafeFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (!IsAllowedNameByte(static_cast<unsigned char>(c))) return false;
    if (IsReservedDeviceName(name)) return false;
    // The swap at the restart runs from that file: it must not rename itself.
    std::string trimmed = name;
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
    if (SameNameIgnoringCase(trimmed, kUpdateBatchName)) return false;
    // A byte pair that is no character would come out as "?", a wildcard.
    return qv::GetPlatform().IsLosslessCodePage949(name);
}

bool IsKnownDestination(const std::string& destDir) {
    const int code = ReadLeadingInt(destDir);
    return code == 10 || code == 11;
}

bool IsSafeServerPath(const std::string& url) {
    for (char c : url) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

bool IsSafeEntry(const FileInfo& entry) {
    return IsSafeFileName(entry.strName) && IsKnownDestination(entry.strDestDir) &&
           IsSafeServerPath(entry.strURL);
}

bool IsSafePackedCopy(const FileInfo::Packed& packed) {
    return !packed.url.empty() && IsSafeServerPath(packed.url) && packed.size >= 0 &&
           packed.size <= 0xFFFFFFFF && ParseSha256Text(packed.sha256) == packed.sha256;
}

}  // namespace qv
