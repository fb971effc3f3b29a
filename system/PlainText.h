#pragma once
// Reading numbers and blanks out of texts the server sends, shared by the
// manifest and the replies.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// Blanks and tabs, and the white space the C library skips.
constexpr char kBlanks[] = " \t";
constexpr char kWhitespace[] = " \t\n\v\f\r";

// text without the given characters at either end.
std::string Trim(const std::string& text, const char* blanks);

// The number at the start of text, read as atoi reads it, but saturating
// instead of overflowing.
int ReadLeadingInt(const std::string& text);

// A length as a reply or a manifest states it: plain decimal digits only, at
// most 4294967295.
std::optional<uint32_t> ParseLength(const std::string& text);

// text cut at every separator: n separators give n + 1 parts.
std::vector<std::string> SplitAt(const std::string& text, char separator);

// The lines of a stored text (a REG_SZ value's data with its terminating
// NULs), empty ones left out.
std::vector<std::string> StoredLines(std::string text);

}  // namespace qv
