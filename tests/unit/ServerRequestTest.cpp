#include "system/ServerRequest.h"

#include "install/DownloadFile.h"
#include "manifest/FetchManifest.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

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
    };
    for (const auto& c : cases) {
        const std::string raw = std::string("HTTP/1.1 200 OK\r\n") + c.headers + "\r\n";
        EXPECT_EQ(AnnouncedLength(raw), c.length) << c.headers;
    }
}

class TransferTest : public ProgramTest {
protected:
    const std::string manifestUrl = Url("/Kestrion/Kestrionv4vista.ini");
    const std::string fileUrl = Url("/Kestrion/a.dll");
    const std::string path = kSystem + "\\a.dll";

    void SetUpRow() {
        g_FileInfo[0].strName = "a.dll";
        g_FileInfo[0].strURL = "a.dll";
        g_FileInfo[0].strLocalPath = path;
    }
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
    for (const auto& headers : lies) {
        SCOPED_TRACE(headers[0]);
        FakeReply manifest = Reply("<UPDATE>x</UPDATE>");
        manifest.headers = headers;
        fake.SetReply(manifestUrl, manifest);
        EXPECT_EQ(FetchManifestReply(), std::nullopt);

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
    reply.contentLength = 60;
    fake.SetReply(manifestUrl, reply);
    EXPECT_EQ(FetchManifestReply(), std::nullopt);
}

TEST_F(TransferTest, RedirectsAreFollowedUpToTenTimes) {
    SetUpRow();
    std::string at = fileUrl;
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
    EXPECT_EQ(fake.requests.size(), 1u);
}

TEST_F(TransferTest, TrickledManifestIsGivenUpAtItsDeadline) {
    // One byte every 20 seconds: no single read ever times out.
    FakeReply reply = Reply("<UPDATE><FILECOUNT>0</FILECOUNT></UPDATE>");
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
        fake.files.clear();
        fake.nowMs = 0;
        FakeReply reply = Reply(std::string(5000, 'x'));
        reply.chunk = c.chunk;
        reply.msPerRead = c.msPerRead;
        fake.SetReply(fileUrl, reply);
        EXPECT_EQ(DownloadFile(false, 0), c.result);
        EXPECT_EQ(fake.files.count(path), static_cast<size_t>(c.result));
        EXPECT_EQ(fake.files.size(), static_cast<size_t>(c.result));
        if (c.result == 0) {
            EXPECT_LE(fake.nowMs, 120000u);
        }
    }
}

}  // namespace
}  // namespace qv::test
