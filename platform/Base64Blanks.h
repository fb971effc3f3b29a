#pragma once
// What both platforms' base64 decoders drop before decoding: the blanks and
// line breaks that encoders put in.

#include <string>

namespace qv {

inline std::string WithoutBase64Blanks(const std::string& text) {
    std::string compact;
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
    return compact;
}

}  // namespace qv
