/*
 * Checks GzipStream, which inflates one gzip member fed in pieces and hands the output to a sink
 * in blocks. Open sets the output limit. Each Feed reports whether the input was taken or refused
 * as too long, trailing or corrupt, and passes sink errors back. Ended and Output report whether
 * the member finished and how much was inflated. Inflate drives a stream piece by piece and
 * records each result, the output and the largest block.
 */
#include "system/GzipStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "tests/unit/GzipBytes.h"

namespace qv::test {
namespace {

using Fed = GzipStream::Fed;

// One feeding run: a result for each Feed call up to the first refusal, everything the sink
// received, its largest single block, and whether the stream reached the member's end.
struct Inflated {
    std::vector<Fed> fed;  // one per Feed call
    std::string out;
    size_t largestBlock = 0;
    bool ended = false;
};

// Feeds input in pieces of the given size, as far as the stream takes it.
Inflated Inflate(const std::string& input, uint64_t limit, size_t piece) {
    // Every test opens with a limit equal to the text's size, or near it, to test the edges.
    Result<GzipStream> stream = GzipStream::Open(limit);
    EXPECT_TRUE(stream);
    Inflated run;
    for (size_t at = 0; at < input.size(); at += piece) {
        const std::string part = input.substr(at, piece);
        const Result<Fed> fed = stream->Feed(part.data(), part.size(), [&](const char* d, size_t n) {
            run.out.append(d, n);
            run.largestBlock = std::max(run.largestBlock, n);
            return Status{};
        });
        EXPECT_TRUE(fed);
        run.fed.push_back(*fed);
        // Feeding stops at the first result other than kTaken, so fed.back() is always the result
        // that ended the run.
        if (*fed != Fed::kTaken) break;
    }
    run.ended = stream->Ended();
    return run;
}

TEST(GzipStreamTest, InflatesInBlocksWhateverPiecesTheInputComesIn) {
    const std::string text = Text(300000);
    const std::string packed = Gzip(text);
    // Pieces of 1 byte, 7 bytes, 8096 bytes and the whole input must all give the same text, and
    // no block may exceed 64 KiB.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{8096}, packed.size()}) {
        SCOPED_TRACE(piece);
        const Inflated run = Inflate(packed, text.size(), piece);
        EXPECT_EQ(run.out, text);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.fed.back(), Fed::kTaken);
        EXPECT_LE(run.largestBlock, 64u * 1024);
    }
}

// A gzip member ends with a 4-byte CRC and then a 4-byte length, so size - 8 and size - 4 each
// flip one byte of those fields. compress() writes a zlib wrapper, not gzip, and is refused.
TEST(GzipStreamTest, RefusesWhatCannotBeTheFile) {
    const std::string text = Text(100000);
    const std::string packed = Gzip(text);
    std::string flipped = packed;
    flipped[packed.size() / 2] ^= 0x55;
    std::string badCrc = packed;
    badCrc[packed.size() - 8] ^= 1;
    std::string badLength = packed;
    badLength[packed.size() - 4] ^= 1;
    std::string zlibStream(compressBound(text.size()), '\0');
    uLongf zlibSize = zlibStream.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(&zlibStream[0]), &zlibSize,
                       reinterpret_cast<const Bytef*>(text.data()), text.size()),
              Z_OK);
    zlibStream.resize(zlibSize);
    const struct {
        const char* what;
        std::string input;
        uint64_t limit;
        // Input that is only cut short is not refused: the last result is kTaken and the stream is
        // not ended.
        std::optional<Fed> refused;  // nothing: taken, but not ended
    } cases[] = {
        {"one byte more than the limit", packed, text.size() - 1, Fed::kTooLong},
        {"a byte after the end", packed + "x", text.size(), Fed::kTrailing},
        {"a second member", packed + Gzip("more"), text.size() + 4, Fed::kTrailing},
        {"corrupt deflate data", flipped, text.size(), Fed::kCorrupt},
        {"wrong CRC", badCrc, text.size(), Fed::kCorrupt},
        {"wrong length in the trailer", badLength, text.size(), Fed::kCorrupt},
        {"a zlib stream", zlibStream, text.size(), Fed::kCorrupt},
        {"not compressed at all", text, text.size(), Fed::kCorrupt},
        {"cut short", packed.substr(0, packed.size() - 1), text.size(), std::nullopt},
        {"only the header", packed.substr(0, 10), text.size(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t piece : {size_t{8096}, c.input.size()}) {
            const Inflated run = Inflate(c.input, c.limit, piece);
            EXPECT_EQ(run.fed.back(), c.refused.value_or(Fed::kTaken));
            // Only trailing input comes after a finished member, so only that case reports Ended.
            EXPECT_EQ(run.ended, c.refused == Fed::kTrailing);
            // However the run ends, the sink never gets more than the limit.
            EXPECT_LE(run.out.size(), c.limit);
        }
    }
}

// A few kilobytes that would inflate to twenty megabytes stop as soon as
// the output passes the limit, with no more handed on than the limit.
TEST(GzipStreamTest, StopsAtOnceWhenTheOutputPassesTheLimit) {
    // 20 MiB of zero bytes packs into a few kilobytes.
    const std::string bomb = Gzip(std::string(20 * 1024 * 1024, '\0'));
    Result<GzipStream> stream = GzipStream::Open(1000);
    ASSERT_TRUE(stream);
    size_t handed = 0;
    const Result<Fed> fed = stream->Feed(bomb.data(), bomb.size(), [&](const char*, size_t n) {
        handed += n;
        return Status{};
    });
    ASSERT_TRUE(fed);
    EXPECT_EQ(*fed, Fed::kTooLong);
    // Output counts 1001, one byte past the limit of 1000, yet nothing was handed on; a later Feed
    // on the stopped stream reports kCorrupt.
    EXPECT_EQ(handed, 0u);  // the block that passed it is not handed on
    EXPECT_EQ(stream->Output(), 1001u);
    const char more = 0;
    EXPECT_EQ(*stream->Feed(&more, 1, [](const char*, size_t) { return Status{}; }), Fed::kCorrupt);
}

// The sink's first error stops the feed at once: one call, and the Result carries code 112.
TEST(GzipStreamTest, SinkFailureEndsTheFeedingWithItsCode) {
    const std::string packed = Gzip(Text(200000));
    Result<GzipStream> stream = GzipStream::Open(200000);
    ASSERT_TRUE(stream);
    int calls = 0;
    const Result<Fed> fed = stream->Feed(packed.data(), packed.size(), [&](const char*, size_t) {
        ++calls;
        return Status{SystemError{112}};
    });
    EXPECT_EQ(fed.error(), 112u);
    EXPECT_EQ(calls, 1);
}

// With a limit of zero an empty member still passes: one kTaken, ended, and no output.
TEST(GzipStreamTest, AnEmptyFileInflatesToNothing) {
    const Inflated run = Inflate(Gzip(""), 0, 8096);
    EXPECT_EQ(run.fed, std::vector<Fed>{Fed::kTaken});
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace qv::test
