#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qv {

// The bytes of a reply that its SIGNATURE element vouches for: everything
// before the last "<SIGNATURE>" start tag, when the element is the reply's
// last (only blanks, tabs, CR and LF after it) and holds a valid signature
// with one of keys (DER SubjectPublicKeyInfo), and which of them, 1 for the
// first. Nothing otherwise, and the trace line that says why.
struct SignedPart {
    std::optional<std::string> text;
    int keyPosition = 0;
    std::string refusal;
};
SignedPart SignedPartOfReply(const std::string& reply, const std::vector<std::string>& keys);

// Standard base64: the 64-letter alphabet in groups of four, "=" only as the
// padding of the last group, no line breaks or blanks.
bool IsStrictBase64(const std::string& text);

}  // namespace qv
