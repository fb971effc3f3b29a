#pragma once
// The manifest's statements about the published bytes, and their form.

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// A SHA256 element's value: 64 hexadecimal digits of either case, returned in
// lower case.
std::optional<std::string> ParseSha256Text(const std::string& text);

// A SIZE element's value: plain decimal digits, at most 4294967295 (a reply's
// length is a 32-bit number).
std::optional<int64_t> ParseSizeText(const std::string& text);

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970-01-01 00:00:00 UTC.
std::optional<int64_t> ParseUtcTimestamp(const std::string& text);
// Seconds since 1970 in that form (years of four digits).
std::string FormatUtcTimestamp(int64_t time);

// Digest bytes as lower-case hexadecimal.
std::string HexOf(const std::string& bytes);

// What a block says of its bytes: the SHA256 and SIZE elements inside it.
struct PublishedBytes {
    bool hasSha256 = false, hasSize = false;  // the elements are there
    bool wellFormed = true;                   // every element there reads
    std::string sha256;
    int64_t size = -1;
};
PublishedBytes ReadPublishedBytes(const std::string& block);

}  // namespace qv
