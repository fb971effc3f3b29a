/*
 * Reads and writes the manifest's integrity statements: 64-digit SHA-256 text, 32-bit sizes, and
 * "YYYY-MM-DDTHH:MM:SSZ" timestamps. Timestamps go through day counts computed with 400-year era
 * arithmetic. ReadPublishedBytes applies the digest and size parsers to the SHA256 and SIZE
 * elements of one block and reports presence and form separately.
 */
#include "manifest/ManifestIntegrity.h"

#include "manifest/QVXMLParser.h"
#include "platform/Format.h"
#include "system/PlainText.h"

namespace qv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The caller must make sure that at + count lies within text; ParseUtcTimestamp checks the length
// of 20 first.
std::optional<int> Digits(const std::string& text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!IsDigit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Century years are leap years only when divisible by 400: 100 is not, 400 is.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
int64_t DaysFromEpoch(int64_t year, int64_t month, int64_t day) {
    // Counting January and February as the last months of the previous year puts the leap day at
    // the end of the year. dayOfYear then counts from March 1: March gives (153*0+2)/5 = 0, April
    // gives 155/5 = 31.
    year -= month <= 2;
    // Floor division for negative years: year -1 falls in era (-1-399)/400 = -1.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 Gregorian years holds 146097 days.
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    int64_t year, month, day;
};

// The inverse of DaysFromEpoch.
CivilDate DateOfDays(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    // Adding back one year for January and February undoes the shift made in DaysFromEpoch.
    return CivilDate{yearOfEra + era * 400 + (month <= 2), month, day};
}

}  // namespace

std::optional<std::string> ParseSha256Text(const std::string& text) {
    // The length is checked first, so 63 or 65 characters refuse; mixed case is accepted.
    if (text.size() != 64) return std::nullopt;
    std::string lower;
    for (char c : text) {
        if (IsDigit(c) || (c >= 'a' && c <= 'f'))
            lower += c;
        else if (c >= 'A' && c <= 'F')
            lower += static_cast<char>(c - 'A' + 'a');
        else
            return std::nullopt;
    }
    return lower;
}

std::optional<int64_t> ParseSizeText(const std::string& text) {
    const std::optional<uint32_t> size = ParseLength(text);
    if (!size) return std::nullopt;
    return static_cast<int64_t>(*size);
}

std::optional<int64_t> ParseUtcTimestamp(const std::string& text) {
    // 0123456789012345678
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2),
               second = Digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) ||
        *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    // The time of day is added to whole days: for example, 00:01:05 adds 65 seconds to days *
    // 86400.
    return DaysFromEpoch(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::string FormatUtcTimestamp(int64_t time) {
    // Floor division keeps the time of day non-negative: -1 gives (-86400)/86400 = day -1 and
    // second 86399, which is 23:59:59.
    const int64_t days = (time >= 0 ? time : time - 86399) / 86400;
    const int64_t second = time - days * 86400;
    const CivilDate date = DateOfDays(days);
    return Format("%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(date.year),
                  static_cast<long long>(date.month), static_cast<long long>(date.day),
                  static_cast<long long>(second / 3600), static_cast<long long>(second / 60 % 60),
                  static_cast<long long>(second % 60));
}

std::string HexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        // High nibble first, so byte 0xA5 becomes "a5".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

PublishedBytes ReadPublishedBytes(const std::string& block) {
    PublishedBytes result;
    CQVXMLParser parser;
    parser.m_strXML = block;
    std::string text;
    // Unlike the other fields an element that is there but empty is no
    // statement at all, so it cannot pass for a missing one.
    if (parser.GetTagValue("SHA256", text, 0) == 1) {
        result.hasSha256 = true;
        const std::optional<std::string> sha = ParseSha256Text(text);
        if (sha)
            result.sha256 = *sha;
        else
            result.wellFormed = false;
    }
    // SIZE follows the same rule: when the text does not parse, size stays -1 and wellFormed turns
    // false.
    if (parser.GetTagValue("SIZE", text, 0) == 1) {
        result.hasSize = true;
        const std::optional<int64_t> size = ParseSizeText(text);
        if (size)
            result.size = *size;
        else
            result.wellFormed = false;
    }
    return result;
}

}  // namespace qv
