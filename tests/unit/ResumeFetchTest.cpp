/*
 * Tests how DownloadFile(toNew, 3) continues a broken transfer of row 3 against a fake server
 * whose queued replies are served in order, with 404 once they run out. The first request carries
 * no extra headers. After a drop of at least 1 MiB with a strong ETag or a Last-Modified date, the
 * next request asks Range and If-Range, and a 206 whose Content-Range matches is appended to a
 * part file kept beside the destination. The finished file must match the row's SIZE and SHA256.
 * Part files survive between runs only through the ScratchFiles and KeptDownloads values under the
 * program key and the RecoverInterruptedRun that opens the next run.
 */
#include "install/ResumeFetch.h"

#include <algorithm>
#include <optional>

#include "install/DownloadFile.h"
#include "install/RecoverInterruptedRun.h"
#include "system/ProgramKey.h"
#include "system/ScratchFiles.h"
#include "tests/fakes/TestKeys.h"
#include "tests/fakes/TestManifestKey.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
const std::string kPath = "C:\\WINDOWS\\system32\\a.dll";
// The destination when toNew is true; otherwise the file goes to kPath itself.
const std::string kStaged = kPath + "_new";
// A strong ETag, sent back as If-Range; kDate serves as the Last-Modified validator.
const std::string kEtag = "\"v1\"";
const std::string kDate = "Tue, 05 Jan 2027 10:00:00 GMT";

// Deterministic pseudo-random bytes. Each byte is the top 8 bits of a linear congruential state
// started from seed, so seeds 1 and 2 give different bodies with different digests.
std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// 3 MiB, so kSize is 3145728, the total the 416 case names in its Content-Range.
const std::string kBody = Bytes(3 * kMiB, 1);
const uint64_t kSize = kBody.size();

// The whole file, sent up to cutAt bytes before the connection closes.
FakeReply Whole(std::vector<std::string> validators = {"ETag: " + kEtag},
                size_t cutAt = std::string::npos, const std::string& body = kBody) {
    // Reply is built from the whole body before the cut, so the content length it records is the
    // full file's while only cutAt bytes arrive. The validators replace all headers, and {} sends
    // none.
    FakeReply reply = Reply(body);
    reply.body = body.substr(0, cutAt);
    reply.headers = std::move(validators);
    return reply;
}

// RangeOf(2097152) gives "bytes 2097152-3145727/3145728"; passing another size gives a range of
// another length.
std::string RangeOf(uint64_t from, uint64_t size = kSize) {
    return "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
           std::to_string(size);
}

// The rest of the file from byte `from`, cut at byte cutAt of the file.
FakeReply Rest(uint64_t from, size_t cutAt = std::string::npos,
               std::optional<std::string> contentRange = std::nullopt) {
    // cutAt counts in file bytes, so Rest(1048581, 2097159) sends 1048578 bytes. An empty
    // contentRange yields a Content-Range line with no value.
    FakeReply reply = Reply(kBody.substr(from), 206);
    if (cutAt != std::string::npos) reply.body.resize(cutAt - from);
    reply.headers = {"Content-Range: " + contentRange.value_or(RangeOf(from)), "ETag: " + kEtag};
    return reply;
}

FakeReply Status(uint32_t status, std::vector<std::string> headers = {}) {
    FakeReply reply = Reply("x", status);
    reply.headers = std::move(headers);
    return reply;
}

// The header lines a continued request must carry; for example, Asked(2097152) is "Range:
// bytes=2097152-\r\nIf-Range: \"v1\"\r\n".
std::string Asked(uint64_t from, const std::string& validator = kEtag) {
    return "Range: bytes=" + std::to_string(from) + "-\r\nIf-Range: " + validator + "\r\n";
}

class ResumeTest : public ProgramTest {
protected:
    void SetUp() override {
        // Row 3 is the one DownloadFile(..., 3) fetches; its SHA256 and SIZE are those of kBody,
        // so only the whole published file passes.
        g_FileInfo[3].strName = "a.dll";
        g_FileInfo[3].strURL = "v4/a.dll";
        g_FileInfo[3].strLocalPath = kPath;
        g_FileInfo[3].strSha256 = Sha256Hex(kBody);
        g_FileInfo[3].nSize = static_cast<int64_t>(kSize);
        // Whatever the cases did not foresee is refused for good.
        fake.SetReply(url, Status(404));
    }

    void Serve(const std::vector<FakeReply>& replies) {
        // Clears what an earlier case left, so Sent and Traced see only this case; the 404 set in
        // SetUp answers anything past the queue.
        fake.requests.clear();
        fake.queuedReplies.clear();
        fake.debugLines.clear();
        fake.QueueReplies(url, replies);
    }

    std::vector<std::string> Sent() const {
        std::vector<std::string> sent;
        for (const RequestRecord& r : fake.requests) sent.push_back(r.headers);
        return sent;
    }

    bool Traced(const std::string& text) const {
        const std::vector<std::string> traces = fake.Traces();
        return std::find(traces.begin(), traces.end(), text) != traces.end();
    }

    // Files the program writes beside a destination before moving them over it.
    std::vector<std::string> Parts() const {
        std::vector<std::string> parts;
        for (const auto& [path, contents] : fake.files)
            if (path.rfind(kSystem + "\\~", 0) == 0) parts.push_back(path);
        return parts;
    }

    std::string Listed(const char* value) {
        const auto key = fake.registry.find(kProgramKey);
        // Returns "" both when the key or value is missing and when the value is empty.
        if (key == fake.registry.end()) return std::string();
        const auto found = key->second.find(value);
        return found == key->second.end() ? std::string() : found->second;
    }

    // Trusted for the whole test; without a key the program gets only one attempt, as
    // ProgramWithoutKeyKeepsItsSingleAttempt shows.
    ScopedTrustedKey key{TestPublicKey(TestKey::A)};
    const std::string url = Url("/Kestrion/v4/a.dll");
};

// Only the rest of the same file is appended; anything else starts over or
// is refused, and the file in place is always the whole file as published.
TEST_F(ResumeTest, ContinuesOnlyWhatTheServerConfirms) {
    const std::string lastModified = "Last-Modified: " + kDate;
    // Each case lists the queued replies, DownloadFile's 1 or 0, and the header lines each request
    // should carry. A drop at 1048575 bytes starts over with no Range, while one at 1048576
    // continues. A 200 or a new ETag restarts from that reply's bytes, and a Content-Range of
    // another start or length fails.
    const struct {
        const char* what;
        std::vector<FakeReply> replies;
        int result;
        std::vector<std::string> sent;  // the extra header lines of each request
        const char* trace;              // among the traces, when given
    } cases[] = {
        {"dropped after 2 MiB, then the rest",
         {Whole({"ETag: " + kEtag}, 2 * kMiB), Rest(2 * kMiB)}, 1, {"", Asked(2 * kMiB)},
         "이어받기 2097152: a.dll"},
        {"dropped before 1 MiB: starts over",
         {Whole({"ETag: " + kEtag}, kMiB - 1), Whole()}, 1, {"", ""}, nullptr},
        {"dropped at 1 MiB exactly, then the rest",
         {Whole({"ETag: " + kEtag}, kMiB), Rest(kMiB)}, 1, {"", Asked(kMiB)}, nullptr},
        {"503 to the range, then the rest",
         {Whole({"ETag: " + kEtag}, 2 * kMiB), Status(503), Rest(2 * kMiB)}, 1,
         {"", Asked(2 * kMiB), Asked(2 * kMiB)}, nullptr},
        {"the rest dropped too, then continued again",
         {Whole({"ETag: " + kEtag}, kMiB + 5), Rest(kMiB + 5, 2 * kMiB + 7), Rest(2 * kMiB + 7)}, 1,
         {"", Asked(kMiB + 5), Asked(2 * kMiB + 7)}, nullptr},
        {"a 200 to the range starts over",
         {Whole({"ETag: " + kEtag}, 2 * kMiB), Whole()}, 1, {"", Asked(2 * kMiB)}, nullptr},
        {"a changed ETag: the new reply's bytes are continued with it",
         {Whole({"ETag: " + kEtag}, 2 * kMiB), Whole({"ETag: \"v2\""}, kMiB + kMiB / 2),
          Rest(kMiB + kMiB / 2)},
         1, {"", Asked(2 * kMiB), Asked(kMiB + kMiB / 2, "\"v2\"")}, nullptr},
        {"Content-Range from another byte",
         {Whole({"ETag: " + kEtag}, 2 * kMiB), Rest(2 * kMiB, std::string::npos, RangeOf(0))}, 0,
         {"", Asked(2 * kMiB)}, "이어받기 범위 불일치: a.dll"},
        {"Content-Range of another length",
         {Whole({"ETag: " + kEtag}, 2 * kMiB),
          Rest(2 * kMiB, std::string::npos, RangeOf(2 * kMiB, kSize + 1))},
         0, {"", Asked(2 * kMiB)}, "이어받기 범위 불일치: a.dll"},
        {"206 without Content-Range",
         {Whole({"ETag: " + kEtag}, 2 * kMiB), Rest(2 * kMiB, std::string::npos, "")}, 0,
         {"", Asked(2 * kMiB)}, nullptr},
        {"206 of the wrong length",
         {Whole({"ETag: " + kEtag}, 2 * kMiB), [] {
              // Declares one byte fewer than the 206 sends, which fails the size check.
              FakeReply r = Rest(2 * kMiB);
              r.contentLength = *r.contentLength - 1;
              return r;
          }()},
         0, {"", Asked(2 * kMiB)}, "파일 크기 불일치: a.dll"},
        {"416 to the range",
         {Whole({"ETag: " + kEtag}, 2 * kMiB), Status(416, {"Content-Range: bytes */3145728"})}, 0,
         {"", Asked(2 * kMiB)}, nullptr},
        {"404 to the range",
         {Whole({"ETag: " + kEtag}, 2 * kMiB), Status(404)}, 0, {"", Asked(2 * kMiB)}, nullptr},
        {"206 to a request without a range",
         {Rest(0)}, 0, {""}, nullptr},
        {"no validator: starts over",
         {Whole({}, 2 * kMiB), Whole()}, 1, {"", ""}, nullptr},
        {"Last-Modified without an ETag",
         {Whole({lastModified}, 2 * kMiB), Rest(2 * kMiB)}, 1, {"", Asked(2 * kMiB, kDate)}, nullptr},
        {"a weak ETag is passed over for Last-Modified",
         {Whole({"ETag: W/\"w1\"", lastModified}, 2 * kMiB), Rest(2 * kMiB)}, 1,
         {"", Asked(2 * kMiB, kDate)}, nullptr},
        {"a validator a header line cannot carry is not sent",
         {Whole({"ETag: \"v\x01\""}, 2 * kMiB), Whole()}, 1, {"", ""}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case runs twice with the same replies and outcome: once to the destination itself
        // and once to the staged path beside it.
        for (bool toNew : {false, true}) {
            const std::string destination = toNew ? kStaged : kPath;
            fake.files.clear();
            Serve(c.replies);
            EXPECT_EQ(DownloadFile(toNew, 3), c.result);
            EXPECT_EQ(Sent(), c.sent);
            if (c.trace) {
                EXPECT_TRUE(Traced(c.trace)) << c.trace;
            }
            std::map<std::string, std::string> expected;
            // Success leaves exactly the destination holding kBody, and failure leaves no file at
            // all, so no part survives either way.
            if (c.result) expected[destination] = kBody;
            EXPECT_TRUE(fake.files == expected) << "files: " << fake.files.size();
            // None of these drops, failed or not, leaves a part listed for a later run.
            EXPECT_EQ(Listed("ScratchFiles"), "");
            EXPECT_EQ(Listed("KeptDownloads"), "");
        }
    }
}

// What is appended is judged with the bytes on disk, not those once sent;
// kept bytes that spoil the digest go, and the file is fetched again whole.
TEST_F(ResumeTest, KeptBytesAreReadAgainForTheDigest) {
    // A drop at 2 MiB, then the rest, then the whole file for the retry after the digest fails.
    Serve({Whole({"ETag: " + kEtag}, 2 * kMiB), Rest(2 * kMiB), Whole()});
    fake.onSleep = [&](uint64_t) {
        // Flips the lowest bit of byte 12345 in each part whenever the sleep hook runs, so the
        // bytes on disk differ from those received.
        for (const std::string& part : Parts()) fake.files[part][12345] ^= 0x01;
    };
    EXPECT_EQ(DownloadFile(true, 3), 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"", Asked(2 * kMiB), ""}));
    EXPECT_TRUE(Traced("파일 해시 불일치: a.dll"));
    EXPECT_TRUE(fake.files == (std::map<std::string, std::string>{{kStaged, kBody}}));
    EXPECT_EQ(Listed("KeptDownloads"), "");
}

// A run cut short while it writes (killed, or the power lost) leaves what it
// had written to the next run once that is worth continuing.
TEST_F(ResumeTest, RunCutShortMidTransferIsContinuedByTheNext) {
    const struct {
        const char* what;
        uint64_t cutAfter;  // bytes in the file when the power goes
        bool continued;
    } cases[] = {
        {"after 2 MiB", 2 * kMiB, true},
        {"before 1 MiB", kMiB / 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.files.clear();
        fake.registry.clear();
        Serve({Whole()});
        uint64_t written = 0;
        // The fourth argument reports the bytes in place. The first report at or past cutAfter
        // records that count and cuts power at the fake's current operation count.
        const int result = DownloadFile(true, 3, nullptr, [&](uint64_t bytes) {
            if (bytes >= c.cutAfter && !fake.powerLossAt) {
                written = bytes;
                fake.powerLossAt = fake.operations;
            }
        });
        EXPECT_EQ(result, 0);
        // The run fails with power lost. Power then comes back and the cut is cleared before the
        // part, which holds exactly written bytes, is checked.
        ASSERT_TRUE(fake.PowerLost());
        fake.PowerOn();
        fake.powerLossAt.reset();
        ASSERT_EQ(Parts().size(), 1u);
        ASSERT_EQ(fake.files[Parts()[0]].size(), written);

        // Recovery keeps the part of 2 MiB or more and drops the one under 1 MiB, so the next run
        // either asks Range from written or fetches the file whole.
        RecoverInterruptedRun();
        EXPECT_EQ(Parts().size(), c.continued ? 1u : 0u);
        Serve({c.continued ? Rest(written) : Whole()});
        EXPECT_EQ(DownloadFile(true, 3), 1);
        EXPECT_EQ(Sent(), std::vector<std::string>{c.continued ? Asked(written) : ""});
        EXPECT_TRUE(fake.files == (std::map<std::string, std::string>{{kStaged, kBody}}));
        EXPECT_EQ(Listed("ScratchFiles"), "");
        EXPECT_EQ(Listed("KeptDownloads"), "");
    }
}

TEST_F(ResumeTest, ProgramWithoutKeyKeepsItsSingleAttempt) {
    // An empty key list overrides the fixture's key within this test, and the run stops after its
    // one plain request.
    ScopedTrustedKey none{std::vector<std::string>{}};
    Serve({Whole({"ETag: " + kEtag}, 2 * kMiB), Rest(2 * kMiB)});
    EXPECT_EQ(DownloadFile(true, 3), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{""});
    EXPECT_TRUE(fake.files.empty());
    EXPECT_EQ(Listed("KeptDownloads"), "");
}

TEST_F(ResumeTest, BytesInPlaceAreReported) {
    // A v1 drop at 2 MiB, then a v2 reply cut at 1048577, then v2's rest.
    Serve({Whole({"ETag: " + kEtag}, 2 * kMiB), Whole({"ETag: \"v2\""}, kMiB + 1),
           Rest(kMiB + 1)});
    std::vector<uint64_t> reported;
    ASSERT_EQ(DownloadFile(true, 3, nullptr, [&](uint64_t bytes) { reported.push_back(bytes); }), 1);
    // Each try starts where its file starts: from nothing, or from what is kept.
    std::vector<uint64_t> starts;
    // A try starts at the first report or wherever the count does not grow. The three starts are
    // 0, then 0 after the 200 with the new ETag, then 1048577 when v2's rest is appended.
    for (size_t i = 0; i < reported.size(); ++i)
        if (i == 0 || reported[i] <= reported[i - 1]) starts.push_back(reported[i]);
    EXPECT_EQ(starts, (std::vector<uint64_t>{0, 0, kMiB + 1}));
    EXPECT_EQ(reported.back(), kSize);
}

// A transfer still broken when the run gives up is continued by the next run
// while the row's digest stays; in every other case its bytes go, and no
// moment of the hand-over between the lists leaves them on neither.
TEST_F(ResumeTest, PartKeptForTheNextRunWhileTheDigestHolds) {
    // Seed 2 gives a body of the same size whose digest differs from kBody's.
    const std::string otherBody = Bytes(3 * kMiB, 2);
    // Each case changes something between the run that kept a part and the next run. It also gives
    // the replies that run gets, its first request's header lines, and the file it must end with.
    // A part cut to 1 MiB starts over, and a part listed on both lists is continued.
    const struct {
        const char* what;
        std::function<void(const std::string& part)> between;
        std::vector<FakeReply> next;
        std::string sent;  // the first request's extra header lines in the next run
        std::string result;
    } cases[] = {
        {"same digest", [](const std::string&) {}, {Rest(2 * kMiB)}, Asked(2 * kMiB), kBody},
        {"digest changed",
         [&](const std::string&) { g_FileInfo[3].strSha256 = Sha256Hex(otherBody); },
         {Whole({"ETag: \"v2\""}, std::string::npos, otherBody)}, "", otherBody},
        {"part cut short",
         [&](const std::string& part) { fake.files[part].resize(kMiB); }, {Whole()}, "", kBody},
        {"part gone", [&](const std::string& part) { fake.files.erase(part); }, {Whole()}, "", kBody},
        {"row gone from the release", [](const std::string&) { DropKeptPartsExceptFor({}); },
         {Whole()}, "", kBody},
        {"row still wanted", [](const std::string&) { DropKeptPartsExceptFor({3}); },
         {Rest(2 * kMiB)}, Asked(2 * kMiB), kBody},
        {"the next run is the program without a key",
         [&](const std::string&) {
             ScopedTrustedKey none{std::vector<std::string>{}};
             RecoverInterruptedRun();
         },
         {Whole()}, "", kBody},
        {"cut short while listed on both",
         [&](const std::string& part) {
             ASSERT_TRUE(NoteScratchFile(part));
             RecoverInterruptedRun();
         },
         {Rest(2 * kMiB)}, Asked(2 * kMiB), kBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Restored each time, since one case changes the row's digest.
        g_FileInfo[3].strSha256 = Sha256Hex(kBody);
        fake.files.clear();
        // The first run drops at 2 MiB and then meets 503 on its ranged tries, so it gives up with
        // a 2 MiB part kept.
        Serve({Whole({"ETag: " + kEtag}, 2 * kMiB), Status(503), Status(503), Status(503)});
        ASSERT_EQ(DownloadFile(true, 3), 0);
        const std::vector<std::string> parts = Parts();
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(fake.files.size(), 1u);
        EXPECT_EQ(fake.files[parts[0]], kBody.substr(0, 2 * kMiB));
        EXPECT_TRUE(Traced("이어받을 부분 보관 2097152: a.dll"));
        // The part is listed as kept, not as scratch.
        EXPECT_EQ(Listed("ScratchFiles"), "");
        EXPECT_NE(Listed("KeptDownloads"), "");

        // The next run: what a run cut short left goes first.
        RecoverInterruptedRun();
        ASSERT_EQ(Parts(), parts);
        c.between(parts[0]);
        Serve(c.next);
        EXPECT_EQ(DownloadFile(true, 3), 1);
        ASSERT_FALSE(fake.requests.empty());
        // Only the first request's headers are checked; they show whether the kept part was
        // continued.
        EXPECT_EQ(fake.requests[0].headers, c.sent);
        EXPECT_TRUE(fake.files == (std::map<std::string, std::string>{{kStaged, c.result}}))
            << "files: " << fake.files.size();
        EXPECT_EQ(Listed("ScratchFiles"), "");
        EXPECT_EQ(Listed("KeptDownloads"), "");
    }
}

}  // namespace
}  // namespace qv::test
