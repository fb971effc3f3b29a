#pragma once
// How the program names a manifest key where a person compares it: in the
// registry's record and in traces, the same text configuring prints.
#include <optional>
#include <string>

namespace qv {

// "SHA256:" and the 64 lower-case hexadecimal digits of the SHA-256 of a DER
// SubjectPublicKeyInfo; nothing when the system gives no SHA-256.
std::optional<std::string> KeyFingerprint(const std::string& publicKeyInfo);

// Whether text is exactly of that form.
bool IsKeyFingerprint(const std::string& text);

}  // namespace qv
