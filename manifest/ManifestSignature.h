#pragma once
#include <optional>
#include <string>

namespace qv {

// The bytes of a reply that its SIGNATURE element vouches for: everything
// before the last "<SIGNATURE>" start tag, when the element is the reply's
// last (only blanks, tabs, CR and LF after it) and holds a valid signature
// with key (a DER SubjectPublicKeyInfo). Nothing otherwise, with a trace
// line that says why.
std::optional<std::string> SignedPartOfReply(const std::string& reply, const std::string& key);

// Standard base64: the 64-letter alphabet in groups of four, "=" only as the
// padding of the last group, no line breaks or blanks.
bool IsStrictBase64(const std::string& text);

}  // namespace qv
