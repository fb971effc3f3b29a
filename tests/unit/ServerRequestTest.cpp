/*
 * Tests the HTTP reply checks and the request loop that the manifest fetch and the file download
 * share, against a fake network with a fake clock. AnnouncedLength and HeaderValue are checked on
 * raw reply heads. TransferTest then serves scripted replies for one file row and drives
 * FetchManifestReply and DownloadFile through length lies, redirects, slow heads and slow bodies.
 * SecureTransferTest repeats this path with an https origin and checks the request flags, the
 * refusal of redirects out of TLS, and the tracing of certificate errors. Each reply a test sets
 * is keyed by the exact URL the code will request.
 */
#include "system/ServerRequest.h"

#include <algorithm>

#include "install/DownloadFile.h"
#include "manifest/FetchManifest.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

// A length counts as announced only when all of these hold: exactly one Content-Length header is
// present, its value after blanks and tabs is decimal digits within 32 bits, and no
// Transfer-Encoding header of any value is present. So 4294967295 passes while 4294967296 is
// refused, and two equal lengths are refused as well.
TEST(AnnouncedLengthTest, OnlyOnePlainDecimalLengthWithoutTransferCoding) {
    const struct {
        const char* headers;
        std::optional<uint32_t> length;
    } cases[] = {
        {"Content-Length: 1000\r\n", 1000u},
        {"content-length:7\r\n", 7u},
        {"Content-Length: \t42 \r\n", 42u},
        {"Content-Length: 0\r\n", 0u},
        {"Content-Length: 4294967295\r\n", 4294967295u},
        {"", std::nullopt},
        {"Content-Length: 1000\r\nContent-Length: 204800\r\n", std::nullopt},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", std::nullopt},
        {"Content-Length: 12abc\r\n", std::nullopt},
        {"Content-Length: +5\r\n", std::nullopt},
        {"Content-Length: -1\r\n", std::nullopt},
        {"Content-Length: 1 000\r\n", std::nullopt},
        {"Content-Length:\r\n", std::nullopt},
        {"Content-Length: 4294967296\r\n", std::nullopt},
        {"Transfer-Encoding: chunked\r\nContent-Length: 1000\r\n", std::nullopt},
        {"Content-Length: 1000\r\ntransfer-encoding: identity\r\n", std::nullopt},
        {"X-Content-Length: 9\r\n", std::nullopt},
        // Names that only begin like the one read are other headers.
        {"Content-Lengthy: 5\r\nContent-Length: 7\r\n", 7u},
        {"Content-Length: 7\r\nContent-Length-Range: 9\r\n", 7u},
        {"Content-Lengthy: 5\r\n", std::nullopt},
        {"Content-Length: 7\r\nTransfer-Encodings: chunked\r\n", 7u},
    };
    for (const auto& c : cases) {
        // Each case's headers are wrapped in a status line and the blank line that ends a head.
        const std::string raw = std::string("HTTP/1.1 200 OK\r\n") + c.headers + "\r\n";
        EXPECT_EQ(AnnouncedLength(raw), c.length) << c.headers;
    }
}

// Names match whole and in any case, the last repeat wins, and blanks around the value are
// trimmed, so "etag:  \"v1\" " yields "\"v1\"".
TEST(HeaderValueTest, WholeNamesInAnyCaseTheLastOfRepeats) {
    const std::string raw =
        "HTTP/1.1 206 Partial Content\r\n"
        "ETag-Old: \"decoy\"\r\n"
        "etag:  \"v1\" \r\n"
        "Content-Range-Unit: none\r\n"
        "Content-Range: bytes 5-9/10\r\n"
        "Last-Modified: a\r\n"
        "Last-Modified: b\r\n"
        "\r\n";
    EXPECT_EQ(HeaderValue(raw, "ETag"), "\"v1\"");
    EXPECT_EQ(HeaderValue(raw, "Content-Range"), "bytes 5-9/10");
    EXPECT_EQ(HeaderValue(raw, "Last-Modified"), "b");
    EXPECT_EQ(HeaderValue(raw, "Content-Rang"), std::nullopt);
    EXPECT_EQ(HeaderValue(raw, "Location"), std::nullopt);
    // The status line is no header, whatever it holds.
    EXPECT_EQ(HeaderValue("ETag: x\r\n\r\n", "ETag"), std::nullopt);
}

class TransferTest : public ProgramTest {
protected:
    // These URLs are built when the fixture is constructed, from the server origin in force at
    // that moment.
    const std::string manifestUrl = Url("/Kestrion/Kestrionv4vista.ini");
    const std::string fileUrl = Url("/Kestrion/a.dll");
    const std::string path = kSystem + "\\a.dll";

    // Sets up slot 0 as one file with a relative URL and a local path under the system directory.
    void SetUpRow() {
        g_FileInfo[0].strName = "a.dll";
        g_FileInfo[0].strURL = "a.dll";
        g_FileInfo[0].strLocalPath = path;
    }
    // Returns a 302 that carries a Location header; without that header a redirect is refused, as
    // RedirectWithoutTargetIsARefusal shows.
    FakeReply Redirect(const std::string& to) {
        FakeReply reply = Reply("moved", 302);
        reply.location = to;
        return reply;
    }
};

TEST_F(TransferTest, LyingLengthsFailBothTheManifestAndTheFile) {
    SetUpRow();
    const std::vector<std::vector<std::string>> lies = {
        {"Transfer-Encoding: chunked"},
        {"Content-Length: 204800"},  // a second one
    };
    // Each lie fails both transfers. The file already on disk keeps its content and no second file
    // is left beside it.
    for (const auto& headers : lies) {
        SCOPED_TRACE(headers[0]);
        FakeReply manifest = Reply("<UPDATE>x</UPDATE>");
        manifest.headers = headers;
        fake.SetReply(manifestUrl, manifest);
        EXPECT_EQ(FetchManifestReply(), std::nullopt);

        // The existing file lets the test see that a refused download does not replace it.
        fake.AddFile(path, "installed");
        FakeReply file = Reply(std::string(20000, 'n'));
        file.headers = headers;
        fake.SetReply(fileUrl, file);
        EXPECT_EQ(DownloadFile(false, 0), 0);
        EXPECT_EQ(fake.files[path], "installed");
        EXPECT_EQ(fake.files.size(), 1u) << "a partial file was left behind";
    }
}

TEST_F(TransferTest, ManifestThatEndsEarlyIsNoManifest) {
    FakeReply reply = Reply("<UPDATE><FILECOUNT>0</FILECOUNT></UPDATE>");
    // The reply announces 60 bytes while the body holds fewer, so it ends early and is not taken
    // as a manifest.
    reply.contentLength = 60;
    fake.SetReply(manifestUrl, reply);
    EXPECT_EQ(FetchManifestReply(), std::nullopt);
}

TEST_F(TransferTest, RedirectsAreFollowedUpToTenTimes) {
    SetUpRow();
    std::string at = fileUrl;
    // Ten hops lead from the file URL through /hop1 to /hop10, which serves the payload. Ten
    // redirects plus the final request give eleven requests.
    for (int i = 1; i <= 10; ++i) {
        const std::string next = Url("/hop" + std::to_string(i));
        fake.SetReply(at, Redirect(next));
        at = next;
    }
    fake.SetReply(at, Reply("payload"));
    EXPECT_EQ(DownloadFile(false, 0), 1);
    EXPECT_EQ(fake.files[path], "payload");
    ASSERT_EQ(fake.requests.size(), 11u);
    EXPECT_EQ(fake.requests[0].flags, 0x04200002u);  // no automatic redirects
}

TEST_F(TransferTest, RedirectLoopEndsTheFileAfterTenRedirects) {
    SetUpRow();
    // The reply redirects to itself. The eleventh request still answers with a redirect, which
    // ends the download with nothing written.
    fake.SetReply(fileUrl, Redirect(fileUrl));
    EXPECT_EQ(DownloadFile(false, 0), 0);
    EXPECT_EQ(fake.requests.size(), 11u);
    EXPECT_TRUE(fake.files.empty());
}

TEST_F(TransferTest, RedirectLoopEndsTheManifestAfterTenRedirects) {
    fake.SetReply(manifestUrl, Redirect(manifestUrl));
    EXPECT_EQ(FetchManifestReply(), std::nullopt);
    EXPECT_EQ(fake.requests.size(), 11u);
}

TEST_F(TransferTest, RedirectWithoutTargetIsARefusal) {
    SetUpRow();
    FakeReply reply = Reply("moved", 302);
    fake.SetReply(fileUrl, reply);
    EXPECT_EQ(DownloadFile(false, 0), 0);
    // The refusal comes without any further request.
    EXPECT_EQ(fake.requests.size(), 1u);
}

TEST_F(TransferTest, TrickledManifestIsGivenUpAtItsDeadline) {
    // One byte every 20 seconds: no single read ever times out.
    FakeReply reply = Reply("<UPDATE><FILECOUNT>0</FILECOUNT></UPDATE>");
    // At one byte per 20 s read, the body of about forty bytes would need far more than the
    // minute; the third read ends at 60000 ms, the deadline.
    reply.chunk = 1;
    reply.msPerRead = 20000;
    fake.SetReply(manifestUrl, reply);
    EXPECT_EQ(FetchManifestReply(), std::nullopt);
    EXPECT_LE(fake.nowMs, 60000u);
    // Each read may wait only for what is left of the minute.
    EXPECT_EQ(fake.requests[0].readTimeouts, (std::vector<uint32_t>{60000, 40000, 20000}));
}

TEST_F(TransferTest, FileTransferNeedsSteadyProgress) {
    SetUpRow();
    // The cases bracket the pace a file needs: 1000 bytes in 59 s fails, while 1024 bytes in 59 s
    // passes. The fast case has no delay between reads.
    const struct {
        const char* what;
        size_t chunk;
        uint32_t msPerRead;
        int result;
    } cases[] = {
        {"one byte every 20 s", 1, 20000, 0},
        {"1000 bytes a minute", 1000, 59000, 0},
        {"1 KiB every 59 s", 1024, 59000, 1},
        {"fast", 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the files and the clock makes each case start at time 0 with no file on disk.
        fake.files.clear();
        fake.nowMs = 0;
        FakeReply reply = Reply(std::string(5000, 'x'));
        reply.chunk = c.chunk;
        reply.msPerRead = c.msPerRead;
        fake.SetReply(fileUrl, reply);
        EXPECT_EQ(DownloadFile(false, 0), c.result);
        // A success leaves exactly the one file and a failure leaves none.
        EXPECT_EQ(fake.files.count(path), static_cast<size_t>(c.result));
        EXPECT_EQ(fake.files.size(), static_cast<size_t>(c.result));
        if (c.result == 0) {
            // A stalled file is given up within two minutes of fake time.
            EXPECT_LE(fake.nowMs, 120000u);
        }
    }
}

// A head dripped a byte at a time never trips a receive time-out; the
// request is given up at its deadline all the same.
TEST_F(TransferTest, SlowReplyHeadEndsAtTheDeadline) {
    SetUpRow();
    const struct {
        const char* what;
        uint32_t headMs;
        bool arrives;
    } cases[] = {{"in time", 59000, true}, {"too slow", 600000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.requests.clear();
        fake.files.clear();
        fake.nowMs = 0;
        FakeReply manifest = Reply("<UPDATE>x</UPDATE>");
        manifest.headMs = c.headMs;
        fake.SetReply(manifestUrl, manifest);
        EXPECT_EQ(FetchManifestReply(),
                  c.arrives ? std::optional<std::string>("<UPDATE>x</UPDATE>") : std::nullopt);
        EXPECT_LE(fake.nowMs, 60000u);

        fake.nowMs = 0;
        FakeReply file = Reply("payload");
        file.headMs = c.headMs;
        fake.SetReply(fileUrl, file);
        EXPECT_EQ(DownloadFile(false, 0), c.arrives ? 1 : 0);
        EXPECT_LE(fake.nowMs, 60000u);
        // Every request, manifest or file, gets the same 60000 ms head deadline.
        for (const RequestRecord& r : fake.requests) EXPECT_EQ(r.headDeadlineMs, 60000u);
    }
}

// The first hop's head takes 45000 ms, so the request it redirects to has 60000 - 45000 = 15000 ms
// left, and its 20000 ms head misses that.
TEST_F(TransferTest, RedirectsShareTheDeadline) {
    FakeReply hop = Redirect(Url("/Kestrion/elsewhere.ini"));
    hop.headMs = 45000;
    fake.SetReply(manifestUrl, hop);
    FakeReply slow = Reply("<UPDATE>x</UPDATE>");
    slow.headMs = 20000;
    fake.SetReply(Url("/Kestrion/elsewhere.ini"), slow);
    EXPECT_EQ(FetchManifestReply(), std::nullopt);
    ASSERT_EQ(fake.requests.size(), 2u);
    EXPECT_EQ(fake.requests[1].headDeadlineMs, 15000u);
    EXPECT_LE(fake.nowMs, 60000u);
}

class SecureTransferTest : public TransferTest {
protected:
    // This member is declared before the URL members so that Url builds them with the https
    // origin. The base class's manifestUrl and fileUrl were built before this origin took effect.
    ScopedServerOrigin origin{"https://download.kestrion.co.kr"};
    const std::string secureManifest = Url("/Kestrion/Kestrionv4vista.ini");
    const std::string secureFile = Url("/Kestrion/a.dll");
};

TEST_F(SecureTransferTest, EveryRequestGoesOverTlsWithItsChecks) {
    SetUpRow();
    fake.SetReply(secureManifest, Reply("<UPDATE>x</UPDATE>"));
    // A redirect to another host over https is followed.
    fake.SetReply(secureFile, Redirect("https://mirror.kestrion.co.kr/a.dll"));
    fake.SetReply("https://mirror.kestrion.co.kr/a.dll", Reply("payload"));
    EXPECT_EQ(FetchManifestReply(), "<UPDATE>x</UPDATE>");
    EXPECT_EQ(DownloadFile(false, 0), 1);
    ASSERT_EQ(fake.requests.size(), 3u);
    EXPECT_EQ(fake.requests[0].url, "https://download.kestrion.co.kr/Kestrion/Kestrionv4vista.ini");
    const uint32_t ignoring = INTERNET_FLAG_IGNORE_CERT_CN_INVALID |
                              INTERNET_FLAG_IGNORE_CERT_DATE_INVALID |
                              INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP |
                              INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
    for (const RequestRecord& r : fake.requests) {
        SCOPED_TRACE(r.url);
        // Each of the three requests carries the base flags plus INTERNET_FLAG_SECURE.
        EXPECT_EQ(r.flags, 0x04200002u | INTERNET_FLAG_SECURE);
        // None of the flags that ignore a bad certificate name or date, or a scheme change on
        // redirect, is set.
        EXPECT_EQ(r.flags & ignoring, 0u);
    }
}

TEST_F(SecureTransferTest, RedirectToPlainHttpIsRefused) {
    SetUpRow();
    fake.SetReply(secureManifest, Redirect("http://download.kestrion.co.kr/Kestrion/m.ini"));
    // The scheme is matched in any case, so an upper-case HTTP target is refused too.
    fake.SetReply(secureFile, Redirect("HTTP://download.kestrion.co.kr/Kestrion/a.dll"));
    fake.SetReply("http://download.kestrion.co.kr/Kestrion/m.ini", Reply("<UPDATE>x</UPDATE>"));
    fake.SetReply("HTTP://download.kestrion.co.kr/Kestrion/a.dll", Reply("payload"));
    EXPECT_EQ(FetchManifestReply(), std::nullopt);
    EXPECT_EQ(DownloadFile(false, 0), 0);
    // Each transfer makes one request, so neither http target is fetched.
    EXPECT_EQ(fake.requests.size(), 2u);
    EXPECT_TRUE(fake.files.empty());
    const std::vector<std::string> traces = fake.Traces();
    EXPECT_NE(std::find(traces.begin(), traces.end(),
                        "보안 연결 밖으로의 이동 거부: http://download.kestrion.co.kr/Kestrion/m.ini"),
              traces.end());
    // The file's failure is traced with its error code and the row name.
    EXPECT_EQ(traces.back(), "다운로드 오류 12040: a.dll");
}

TEST_F(SecureTransferTest, RefusedCertificateIsTracedWithItsCode) {
    SetUpRow();
    // Each certificate error from the open is traced with its number and the URL, first for the
    // manifest and then for the file, and neither is retried.
    for (uint32_t code : {ERROR_INTERNET_SEC_CERT_CN_INVALID, ERROR_INTERNET_INVALID_CA,
                          ERROR_INTERNET_SEC_CERT_REV_FAILED}) {
        SCOPED_TRACE(code);
        // Clearing the trace lines and requests makes each code's trace list and request count
        // start from empty.
        fake.debugLines.clear();
        fake.requests.clear();
        FakeReply refused;
        refused.openError = code;
        fake.SetReply(secureManifest, refused);
        fake.SetReply(secureFile, refused);
        EXPECT_EQ(FetchManifestReply(), std::nullopt);
        EXPECT_EQ(DownloadFile(false, 0), 0);
        const std::string code_text = std::to_string(code);
        // The manifest fetch and the download each add their start or done lines around the
        // refusal; the file's URL is traced before it is requested.
        EXPECT_EQ(fake.Traces(),
                  (std::vector<std::string>{
                      "설치 파일 정보 확인",
                      "서버 인증서 거부 " + code_text + ": " + secureManifest,
                      "파일 정보 확인 완료",
                      secureFile,
                      "서버 인증서 거부 " + code_text + ": " + secureFile,
                      "다운로드 오류 " + code_text + ": a.dll",
                  }));
        EXPECT_EQ(fake.requests.size(), 2u);
    }
}

}  // namespace
}  // namespace qv::test
