/*
 * Small text helpers: trimming, a saturating and a strict number reader, and splitting at a
 * separator; StoredLines builds on SplitAt to turn a registry string into its non-empty lines.
 */
#include "system/PlainText.h"

#include <climits>

namespace qv {

std::string Trim(const std::string& text, const char* blanks) {
    const size_t first = text.find_first_not_of(blanks);
    // Empty text, or text made only of blanks, gives an empty string.
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

int ReadLeadingInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capped at INT_MAX + 1 so the sum never overflows and a minus sign can still reach
        // INT_MIN: "-2147483648" gives INT_MIN, "99999999999" gives INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::optional<uint32_t> ParseLength(const std::string& text) {
    // Eleven digits or more cannot fit in 32 bits, and ten always fit in 64, so the loop below
    // cannot overflow; empty text, a sign or a blank is refused.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // Empty text still gives one empty part, and a separator at the end gives an empty last
        // part: "a,b," splits into "a", "b" and "".
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::vector<std::string> StoredLines(std::string text) {
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::vector<std::string> lines;
    for (std::string& line : SplitAt(text, '\n'))
        if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace qv
