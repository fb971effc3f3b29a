/*
 * Checks how the program fetches its update manifest: which address it picks for each Windows
 * version, how the request is set up, which replies it accepts whole or refuses, and when a signed
 * build asks again. Each test sets replies on the shared fake, calls FetchManifestReply, and then
 * reads back what the fake recorded: the requests, the trace lines and any message boxes. The
 * fake's request list, queued replies and clock carry over between loop cases, so each loop clears
 * them first.
 */
#include "manifest/FetchManifest.h"

#include <algorithm>

#include "tests/fakes/TestKeys.h"
#include "tests/fakes/TestManifestKey.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

// The two manifest addresses the program chooses between when it has no trusted key; the signed
// build asks for a third.
const std::string kVista = Url("/Kestrion/Kestrionv4vista.ini");
const std::string kXp = Url("/Kestrion/Kestrionv4xp.ini");

// Every fetch, whether it succeeds or not, leaves the same two trace lines, so most tests compare
// against ExpectedTraces.
class FetchManifestTest : public ProgramTest {
protected:
    std::vector<std::string> ExpectedTraces() const {
        return {"설치 파일 정보 확인", "파일 정보 확인 완료"};
    }
};

// In these cases only a first field of 2 with a second of 6 or more gets the Vista manifest; the
// 9x case at 6.0 and an unknown version both fall back to the XP one.
TEST_F(FetchManifestTest, ChoosesTheManifestByWindowsVersion) {
    struct Case {
        const char* name;
        std::optional<OsVersion> version;
        std::string url;
    } cases[] = {
        {"Vista", OsVersion{2, 6}, kVista},       {"10", OsVersion{2, 10}, kVista},         {"XP", OsVersion{2, 5}, kXp},
        {"9x at 6.0", OsVersion{1, 6}, kXp},      {"unknown", std::nullopt, kXp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake keeps every request, so without this clear the second case would find two
        // requests and fail the size check.
        fake.requests.clear();
        fake.osVersion = c.version;
        (void)FetchManifestReply();
        ASSERT_EQ(fake.requests.size(), 1u);
        EXPECT_EQ(fake.requests[0].url, c.url);
    }
}

// The fetch sends one request, with fixed agent, flags, contexts and timeouts, and returns the
// body exactly as it was served.
TEST_F(FetchManifestTest, RequestsUncachedWithTheSetupAgentAndTimeouts) {
    fake.SetReply(kVista, Reply("<UPDATE>x</UPDATE>"));
    EXPECT_EQ(FetchManifestReply(), "<UPDATE>x</UPDATE>");
    ASSERT_EQ(fake.requests.size(), 1u);
    const RequestRecord& r = fake.requests[0];
    EXPECT_EQ(r.agent, "Kestrionv4Setup");
    EXPECT_EQ(r.sessionContext, 1u);
    EXPECT_EQ(r.sessionFlags, 0x04000000u);
    EXPECT_EQ(r.flags, 0x04200002u);  // redirects followed by the program
    EXPECT_EQ(r.context, 1u);
    // All three timeouts are 60000 ms, one minute each.
    EXPECT_EQ(r.connectTimeout, 60000u);
    EXPECT_EQ(r.sendTimeout, 60000u);
    EXPECT_EQ(r.receiveTimeout, 60000u);
    EXPECT_EQ(fake.Traces(), ExpectedTraces());
}

// One reply the fake serves and what FetchManifestReply should return for it; nullopt means the
// reply is refused.
struct ReplyCase {
    const char* what;
    FakeReply reply;
    std::optional<std::string> result;  // the reply as the program takes it
};

// gtest prints a failing parameter with this, so the short label appears instead of the reply's
// raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }

// Takes the reply by value, so the base reply the caller passed is left unchanged.
FakeReply With(FakeReply reply, std::function<void(FakeReply&)> change) {
    change(reply);
    return reply;
}

class FetchManifestReplyTest : public FetchManifestTest,
                               public ::testing::WithParamInterface<ReplyCase> {};

// Success and refusal alike stay silent: no case shows a message box, and the traces match the
// plain path.
TEST_P(FetchManifestReplyTest, GivesTheWholeReplyOrNothing) {
    fake.SetReply(kVista, GetParam().reply);
    EXPECT_EQ(FetchManifestReply(), GetParam().result);
    EXPECT_EQ(fake.Traces(), ExpectedTraces());
    EXPECT_TRUE(fake.boxes.empty());
}

// Status 416 is accepted like success, but 404, 500, a missing status and a missing length are
// refused. The markup adds 8 + 9 = 17 bytes, so 8095 - 17 filler bytes gives exactly 8095, which
// passes, and 8096 - 17 gives 8096, which is refused.
INSTANTIATE_TEST_SUITE_P(
    Replies, FetchManifestReplyTest,
    ::testing::Values(
        ReplyCase{"plain", Reply("<UPDATE>x</UPDATE>"), "<UPDATE>x</UPDATE>"},
        ReplyCase{"text around", Reply("<?xml version=\"1.0\"?>\r\n<UPDATE>\r\n<A/>\r\n</UPDATE>junk"),
                  "<?xml version=\"1.0\"?>\r\n<UPDATE>\r\n<A/>\r\n</UPDATE>junk"},
        ReplyCase{"status 416", Reply("<UPDATE>x</UPDATE>", 416), "<UPDATE>x</UPDATE>"},
        ReplyCase{"status 404", Reply("<UPDATE>x</UPDATE>", 404), std::nullopt},
        ReplyCase{"status 500", Reply("<UPDATE>x</UPDATE>", 500), std::nullopt},
        ReplyCase{"no status", With(Reply("<UPDATE>x</UPDATE>"), [](FakeReply& r) { r.status.reset(); }), std::nullopt},
        ReplyCase{"no length", With(Reply("<UPDATE>x</UPDATE>"), [](FakeReply& r) { r.contentLength.reset(); }), std::nullopt},
        ReplyCase{"length 0", With(Reply("<UPDATE>x</UPDATE>"), [](FakeReply& r) { r.contentLength = 0; }), ""},
        // The reading cuts at the first zero byte, not the fetch.
        ReplyCase{"zero byte", Reply(std::string("<UPDATE>x\0</UPDATE>", 19)), std::string("<UPDATE>x\0</UPDATE>", 19)},
        // The largest manifest that fits the buffer with its terminating zero, and one byte more.
        ReplyCase{"8095 bytes", Reply("<UPDATE>" + std::string(8095 - 17, 'x') + "</UPDATE>"),
                  "<UPDATE>" + std::string(8095 - 17, 'x') + "</UPDATE>"},
        ReplyCase{"8096 bytes", Reply("<UPDATE>" + std::string(8096 - 17, 'x') + "</UPDATE>"), std::nullopt},
        ReplyCase{"announced too long", With(Reply("<UPDATE>x</UPDATE>"), [](FakeReply& r) { r.contentLength = 100000; }), std::nullopt},
        ReplyCase{"in small pieces", With(Reply("<UPDATE>abcdefghij</UPDATE>"), [](FakeReply& r) { r.chunk = 3; }), "<UPDATE>abcdefghij</UPDATE>"},
        ReplyCase{"shorter than announced", With(Reply("<UPDATE>x</UPDATE>"), [](FakeReply& r) { r.contentLength = 50; }), std::nullopt},
        ReplyCase{"read fails", With(Reply("<UPDATE>x</UPDATE>"), [](FakeReply& r) { r.failAfter = 5; }), std::nullopt},
        ReplyCase{"unreachable", With(Reply(""), [](FakeReply& r) { r.openFails = true; }), std::nullopt}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_'; "8095 bytes" becomes 8095_bytes.
        std::string name;
        for (const char* c = info.param.what; *c; ++c) name += std::isalnum(*c) ? *c : '_';
        return name;
    });

// A read that throws something other than the expected failure is caught: the fetch gives nullopt
// and shows a single application box with type 0.
TEST_F(FetchManifestTest, UnexpectedFailureIsReportedAsUnknownError) {
    fake.SetReply(kVista, With(Reply("<UPDATE>x</UPDATE>"), [](FakeReply& r) {
                      r.failAfter = 0;
                      r.throwOther = true;
                  }));
    EXPECT_EQ(FetchManifestReply(), std::nullopt);
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].text, "알수 없는 오류");
    EXPECT_TRUE(fake.boxes[0].application);
    EXPECT_EQ(fake.boxes[0].type, 0u);
    EXPECT_EQ(fake.Traces(), ExpectedTraces());
}

// A signed build asks again after a cause that passes, as long as the next
// request begins within the manifest's minute; what would answer the same
// again is not asked twice.
TEST_F(FetchManifestTest, SignedBuildRetriesWithinTheManifestDeadline) {
    // While this object lives the program acts as a signed build and asks for the .signed.ini
    // address rather than kVista.
    ScopedTrustedKey key{TestPublicKey(TestKey::A)};
    const std::string url = Url("/Kestrion/Kestrionv4vista.signed.ini");
    const FakeReply good = Reply("<UPDATE>x</UPDATE>");
    const FakeReply unreachable = With(Reply(""), [](FakeReply& r) { r.openFails = true; });
    const FakeReply cut = With(good, [](FakeReply& r) { r.failAfter = 5; });
    // The head takes 58 s: no wait of about 2 s and a request still fit.
    const FakeReply slow = With(Reply("", 503), [](FakeReply& r) { r.headMs = 58000; });
    // The replies are served in order before the good one, which the fake serves from then on; at
    // most four requests are made in these cases.
    const struct {
        const char* what;
        std::vector<FakeReply> replies;  // then the good one
        size_t requests;
        bool result;
    } cases[] = {
        {"503, then the manifest", {Reply("", 503)}, 2, true},
        {"a body cut short, then the manifest", {cut}, 2, true},
        {"unreachable three times, then the manifest", {unreachable, unreachable, unreachable}, 4,
         true},
        {"unreachable four times", {unreachable, unreachable, unreachable, unreachable}, 4, false},
        {"404 is not asked again", {Reply("", 404)}, 1, false},
        {"an oversized manifest is not asked again",
         {With(good, [](FakeReply& r) { r.contentLength = 70000; })}, 1, false},
        {"no time left for another try", {slow}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.requests.clear();
        fake.debugLines.clear();
        fake.queuedReplies.clear();
        // The fake clock restarts at zero, so each case gets its own minute for the deadline
        // check.
        fake.nowMs = 0;
        fake.QueueReplies(url, c.replies);
        fake.SetReply(url, good);
        EXPECT_EQ(FetchManifestReply().has_value(), c.result);
        EXPECT_EQ(fake.requests.size(), c.requests);
        const std::vector<std::string> traces = fake.Traces();
        // A retry trace starts with the retry prefix and names the signed manifest file; each
        // request after the first must be announced by exactly one.
        const size_t retries = std::count_if(traces.begin(), traces.end(), [](const std::string& t) {
            return t.rfind("다시 시도 ", 0) == 0 && t.find("후): Kestrionv4vista.signed.ini") != std::string::npos;
        });
        EXPECT_EQ(retries, c.requests - 1);
        // Every try began and ended within the minute.
        EXPECT_LT(fake.nowMs, 60000u);
    }
}

// Without a trusted key a 503 is final: no second request is made, even though the good reply is
// waiting behind it.
TEST_F(FetchManifestTest, ProgramWithoutKeyAsksOnce) {
    fake.QueueReplies(kVista, {Reply("", 503)});
    fake.SetReply(kVista, Reply("<UPDATE>x</UPDATE>"));
    EXPECT_EQ(FetchManifestReply(), std::nullopt);
    EXPECT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.Traces(), ExpectedTraces());
}

}  // namespace
}  // namespace qv::test
