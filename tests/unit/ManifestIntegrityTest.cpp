/*
 * Tests the strict text parsers for manifest values: ParseUtcTimestamp, ParseSha256Text and
 * ParseSizeText give std::nullopt for any text off the exact form rather than a best guess, and
 * FormatUtcTimestamp writes the form the timestamp parser reads.
 */
#include "manifest/ManifestIntegrity.h"

#include <gtest/gtest.h>

#include <utility>

namespace qv {
namespace {

// Only the form YYYY-MM-DDTHH:MM:SSZ with a real date is read: 2000 had a 29 February, 2001 and
// 2100 did not, and hour 24, minute 60 and second 60 are refused.
TEST(ManifestIntegrityTest, TimestampsAreUtcSecondsOfRealMoments) {
    const struct {
        const char* text;
        std::optional<int64_t> seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2000-02-29T12:00:00Z", 951825600},
        {"2026-12-31T23:59:59Z", 1798761599},
        {"2100-03-01T00:00:00Z", 4107542400},
        {"2001-02-29T00:00:00Z", std::nullopt},  // not a leap year
        {"2100-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-00-10T00:00:00Z", std::nullopt},
        {"2026-04-31T00:00:00Z", std::nullopt},
        {"2026-01-01T24:00:00Z", std::nullopt},
        {"2026-01-01T23:60:00Z", std::nullopt},
        {"2026-01-01T23:59:60Z", std::nullopt},
        {"2026-01-01T00:00:00z", std::nullopt},
        {"2026-01-01 00:00:00Z", std::nullopt},
        {"2026-01-01T00:00:00", std::nullopt},
        {"2026-01-01T00:00:00+09:00", std::nullopt},
        {" 2026-01-01T00:00:00Z", std::nullopt},
        {"2026-1-01T00:00:00Z", std::nullopt},
        {"20a6-01-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseUtcTimestamp(c.text), c.seconds) << c.text;
}

// The form a trace shows the clock in, the one manifests write.
TEST(ManifestIntegrityTest, MomentsAreWrittenAsManifestsWriteThem) {
    // 253402300799 is the last second of 9999, the largest year four digits hold.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951825600, "2000-02-29T12:00:00Z"},
        {1798761599, "2026-12-31T23:59:59Z"},
        {1800000000, "2027-01-15T08:00:00Z"},
        {4107542400, "2100-03-01T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatUtcTimestamp(seconds), text);
    // Moments spread over four centuries read back as themselves.
    for (int64_t t = 946684800; t < 946684800 + 146097LL * 86400; t += 86400 + 3661)
        ASSERT_EQ(ParseUtcTimestamp(FormatUtcTimestamp(t)), t) << t;
}

TEST(ManifestIntegrityTest, DigestAndSizeTextsMustBeExact) {
    const std::string lower(64, 'a');
    // Upper-case hex is accepted and returned in lower case.
    EXPECT_EQ(ParseSha256Text(std::string(32, 'A') + std::string(32, '0')),
              std::string(32, 'a') + std::string(32, '0'));
    EXPECT_EQ(ParseSha256Text(lower), lower);
    // Exactly 64 hex digits with nothing around them.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'),
                                   std::string(63, 'a') + "g", " " + std::string(63, 'a'),
                                   std::string()})
        EXPECT_EQ(ParseSha256Text(bad), std::nullopt) << bad;

    EXPECT_EQ(ParseSizeText("0"), 0);
    EXPECT_EQ(ParseSizeText("204800"), 204800);
    // 4294967295, that is 2^32 - 1, is the largest size; signs, blanks, exponents and hex are
    // refused.
    EXPECT_EQ(ParseSizeText("4294967295"), 4294967295LL);
    for (const char* bad : {"", "4294967296", "99999999999", "-1", "+1", " 1", "1 ", "1e3", "0x10"})
        EXPECT_EQ(ParseSizeText(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace qv
