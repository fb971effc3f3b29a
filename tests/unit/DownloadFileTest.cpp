/*
 * Exercises DownloadFile, which fetches the file named by one row of g_FileInfo from /Kestrion/
 * plus the row's strURL and writes it to the row's strLocalPath, or to that path plus "_new" when
 * its first argument is true, returning 1 or 0. The fake from ProgramTest serves scripted replies
 * and records requests, reads, file operations, sleeps and trace lines. Cases cover block reads,
 * failures that leave the destination as it was, size and digest checks, the partial file's name,
 * retries in builds with a trusted key, and a gzip-packed copy with fallback and resumption.
 */
#include "install/DownloadFile.h"

#include <algorithm>
#include <set>

#include "install/RecoverInterruptedRun.h"
#include "manifest/ManifestIntegrity.h"
#include "system/ProgramKey.h"
#include "system/RetryRule.h"
#include "tests/unit/GzipBytes.h"
#include "tests/fakes/TestKeys.h"
#include "tests/fakes/TestManifestKey.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

const std::string kPath = "C:\\WINDOWS\\system32\\a.dll";

class DownloadFileTest : public ProgramTest {
protected:
    // DownloadFile reads its row from the global table, so SetUp fills row 3 before each test, and
    // tests change other fields as they need.
    void SetUp() override {
        g_FileInfo[3].strURL = "v4/a.dll";
        g_FileInfo[3].strLocalPath = kPath;
    }
    // The address the program asks for: the /Kestrion/ path followed by row 3's strURL.
    const std::string url = Url("/Kestrion/v4/a.dll");
};

std::string Body(size_t size) {
    std::string body;
    // Bytes follow 'a' + (i * 7) % 26, so each 26 bytes run through the whole alphabet and
    // Body(40) is the first 40 bytes of Body(100), which the cut-at-length test relies on.
    for (size_t i = 0; i < size; ++i) body += static_cast<char>('a' + i * 7 % 26);
    return body;
}

TEST_F(DownloadFileTest, WritesTheWholeBodyInBlocks) {
    // 8096 * 2 + 5 is 16197 bytes: reads of 8096 bring 8096, 8096 and 5 bytes, and a fourth read
    // that returns nothing ends the transfer, hence four recorded read sizes.
    const std::string body = Body(8096 * 2 + 5);
    fake.SetReply(url, Reply(body));
    fake.AddFile(kPath, "old");
    EXPECT_EQ(DownloadFile(false, 3), 1);
    EXPECT_EQ(fake.files[kPath], body);
    ASSERT_EQ(fake.requests.size(), 1u);
    const RequestRecord& r = fake.requests[0];
    EXPECT_EQ(r.agent, "Kestrion");
    EXPECT_EQ(r.sessionFlags, 0x04000000u);
    EXPECT_EQ(r.flags, 0x04200002u);  // redirects followed by the program
    EXPECT_EQ(r.context, 1u);
    EXPECT_EQ(r.receiveTimeout, 60000u);
    EXPECT_EQ(r.readSizes, (std::vector<size_t>{8096, 8096, 8096, 8096}));  // to the end of the reply
    EXPECT_EQ(fake.Traces(), std::vector<std::string>{url});
}

TEST_F(DownloadFileTest, StagingCopyLeavesTheInstalledFileAlone) {
    // With the staging flag set the bytes land in kPath + "_new", and the file already at kPath
    // keeps its contents.
    fake.SetReply(url, Reply("new"));
    fake.AddFile(kPath, "old");
    EXPECT_EQ(DownloadFile(true, 3), 1);
    EXPECT_EQ(fake.files[kPath], "old");
    EXPECT_EQ(fake.files[kPath + "_new"], "new");
}

TEST_F(DownloadFileTest, AddressIsTracedBeforeAnyRequest) {
    fake.SetReply(url, Reply("x"));
    DownloadFile(false, 3);
    ASSERT_GE(fake.events.size(), 2u);
    // The trace line is recorded before the request event, so the address is logged even for a
    // request that then fails.
    EXPECT_EQ(fake.events[0], "debug:[Kestrionv4_Setup] " + url);
    EXPECT_EQ(fake.events[1], "request:" + url);
}

TEST_F(DownloadFileTest, EmptyBodyIsAccepted) {
    fake.AddFile(kPath, "old");
    fake.SetReply(url, Reply(""));
    EXPECT_EQ(DownloadFile(false, 3), 1);
    EXPECT_EQ(fake.files[kPath], "");
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].readSizes.size(), 1u);  // one read, also for nothing
}

TEST_F(DownloadFileTest, Status416IsAccepted) {
    // A 416 reply counts as success and its body is written like a 200's.
    fake.SetReply(url, Reply("range", 416));
    EXPECT_EQ(DownloadFile(false, 3), 1);
    EXPECT_EQ(fake.files[kPath], "range");
}

// One way to spoil an otherwise good reply; PrintTo lets gtest print a case by its name.
struct FailureCase {
    const char* what;
    std::function<void(FakeReply&)> change;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class DownloadFailureTest : public DownloadFileTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailureTest, LeavesTheDestinationAsItWas) {
    // Each case runs for both destinations; afterwards the destination still holds "installed" and
    // is the only file, so no partial file is left. Body(20000) is longer than one read, so a
    // failure such as the one after 9000 bytes comes after data has arrived.
    for (bool toNew : {false, true}) {
        const std::string destination = toNew ? kPath + "_new" : kPath;
        fake.files.clear();
        fake.AddFile(destination, "installed");
        FakeReply reply = Reply(Body(20000));
        GetParam().change(reply);
        fake.SetReply(url, reply);
        EXPECT_EQ(DownloadFile(toNew, 3), 0);
        EXPECT_EQ(fake.files[destination], "installed");
        EXPECT_EQ(fake.files.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadFailureTest,
    ::testing::Values(
        FailureCase{"status_404", [](FakeReply& r) { r.status = 404; }},
        FailureCase{"status_500", [](FakeReply& r) { r.status = 500; }},
        FailureCase{"no_status", [](FakeReply& r) { r.status.reset(); }},
        FailureCase{"no_length", [](FakeReply& r) { r.contentLength.reset(); }},
        FailureCase{"unreachable", [](FakeReply& r) { r.openFails = true; }},
        FailureCase{"short_body", [](FakeReply& r) { r.contentLength = 30000; }},
        FailureCase{"read_fails_mid_body", [](FakeReply& r) { r.failAfter = 9000; }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.what; });

// A fault of the program's own is not a failed transfer: it goes on to the
// worker's boundary, but the partial file goes with the unwinding.
TEST_F(DownloadFileTest, ExceptionMidBodyLeavesNoPartialFile) {
    fake.AddFile(kPath, "installed");
    FakeReply reply = Reply(Body(20000));
    reply.failAfter = 9000;
    // throwOther makes the fake throw std::runtime_error at the 9000-byte mark instead of
    // reporting a failed read; the exception must leave DownloadFile, and the files map must hold
    // only the original.
    reply.throwOther = true;
    fake.SetReply(url, reply);
    EXPECT_THROW(DownloadFile(false, 3), std::runtime_error);
    EXPECT_EQ(fake.files, (std::map<std::string, std::string>{{kPath, "installed"}}));
}

// Each system failure gives 0 and one trace line after the address carrying the case's code: 12029
// when no reply is set, 12002 when the read fails after 9000 bytes, 112 when the disk fills after
// 100 bytes and 3 when the system folder is gone.
TEST_F(DownloadFileTest, SystemFailuresAreTracedWithTheirCode) {
    g_FileInfo[3].strName = "a.dll";
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::string trace;
    } cases[] = {
        {"unreachable", [] {}, "다운로드 오류 12029: a.dll"},
        {"read times out",
         [&] {
             FakeReply reply = Reply(Body(20000));
             reply.failAfter = 9000;
             fake.SetReply(url, reply);
         },
         "다운로드 오류 12002: a.dll"},
        {"disk full",
         [&] {
             fake.SetReply(url, Reply(Body(20000)));
             fake.diskFullAfter = 100;
         },
         "다운로드 오류 112: a.dll"},
        {"folder missing",
         [&] {
             fake.SetReply(url, Reply("x"));
             fake.folders.erase(kSystem);
         },
         "다운로드 오류 3: a.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake is reset and the system folder added back for every case, so no case depends on
        // what an earlier one left, such as the erased folder.
        fake.replies.clear();
        fake.debugLines.clear();
        fake.diskFullAfter.reset();
        fake.AddFolder(kSystem);
        c.arrange();
        EXPECT_EQ(DownloadFile(false, 3), 0);
        EXPECT_EQ(fake.Traces(), (std::vector<std::string>{url, c.trace}));
    }
}

TEST_F(DownloadFileTest, BodyLongerThanAnnouncedIsCutAtTheLength) {
    FakeReply reply = Reply(Body(100));
    // The announced length wins: 40 of the 100 served bytes are written, the rest is dropped, and
    // the call succeeds.
    reply.contentLength = 40;
    fake.SetReply(url, reply);
    EXPECT_EQ(DownloadFile(false, 3), 1);
    EXPECT_EQ(fake.files[kPath], Body(40));
}

TEST_F(DownloadFileTest, DestinationInUseFailsWithoutHarm) {
    fake.SetReply(url, Reply("new"));
    fake.AddFile(kPath, "installed");
    // A locked destination makes the call return 0 without changing the file's contents.
    fake.lockedFiles.insert(kPath);
    EXPECT_EQ(DownloadFile(false, 3), 0);
    EXPECT_EQ(fake.files[kPath], "installed");
}

TEST_F(DownloadFileTest, FolderThatCannotBeWrittenFails) {
    g_FileInfo[3].strLocalPath = "C:\\nowhere\\a.dll";
    // The folder does not exist, so creating the destination fails; the empty body shows that the
    // failure does not wait for a first block to be written.
    for (const std::string& body : {std::string("data"), std::string()}) {
        SCOPED_TRACE("body [" + body + "]");
        fake.SetReply(url, Reply(body));
        EXPECT_EQ(DownloadFile(false, 3), 0);
    }
    EXPECT_TRUE(fake.files.empty());
}

TEST_F(DownloadFileTest, FullDiskFailsAndCleansUp) {
    fake.SetReply(url, Reply(Body(20000)));
    // The disk fills after 10000 of 20000 bytes; the call returns 0 and no file, partial or
    // otherwise, remains.
    fake.diskFullAfter = 10000;
    EXPECT_EQ(DownloadFile(false, 3), 0);
    EXPECT_TRUE(fake.files.empty());
}

TEST_F(DownloadFileTest, RowWithoutNameIsNotFetched) {
    // With no strURL the address is just /Kestrion/; it is traced, but no request is sent, nothing
    // is written, and the call returns 0.
    g_FileInfo[3].strURL = "";
    g_FileInfo[3].strLocalPath = "\\";
    fake.SetReply(Url("/Kestrion/"), Reply("listing"));
    EXPECT_EQ(DownloadFile(true, 3), 0);
    EXPECT_EQ(fake.Traces(), std::vector<std::string>{Url("/Kestrion/")});
    EXPECT_TRUE(fake.requests.empty());
    EXPECT_TRUE(fake.files.empty());
}

TEST_F(DownloadFileTest, RowHundredIsAnOrdinaryRow) {
    // Index 100 is handled like any other row of the table.
    g_FileInfo[100].strURL = "h.dll";
    g_FileInfo[100].strLocalPath = kSystem + "\\h.dll";
    fake.SetReply(Url("/Kestrion/h.dll"), Reply("h"));
    EXPECT_EQ(DownloadFile(false, 100), 1);
    EXPECT_EQ(fake.files[kSystem + "\\h.dll"], "h");
}

TEST_F(DownloadFileTest, PathIsSentAsStored) {
    // Percent escapes and a query string in strURL are appended to the address as they are,
    // without re-encoding.
    g_FileInfo[3].strURL = "dir/%EA%B0%80?x=1";
    fake.SetReply(Url("/Kestrion/dir/%EA%B0%80?x=1"), Reply("q"));
    EXPECT_EQ(DownloadFile(false, 3), 1);
}

TEST_F(DownloadFileTest, PublishedBytesAreInstalledAndOthersRefused) {
    // sameLength flips bit 0x20 of byte 12345, keeping the length at 20000 but changing the
    // digest; a size of -1 means the row gives no size, so only the digest is checked then.
    const std::string published = Body(20000);
    std::string sameLength = published;
    sameLength[12345] ^= 0x20;
    const struct {
        const char* what;
        std::string served;
        int64_t size;
        int result;
        const char* trace;  // after the address
    } cases[] = {
        {"as published", published, 20000, 1, nullptr},
        {"as published, no size given", published, -1, 1, nullptr},
        {"other bytes of the same length", sameLength, 20000, 0, "파일 해시 불일치: a.dll"},
        {"longer than published", published + "x", 20000, 0, "파일 크기 불일치: a.dll"},
        {"shorter than published", published.substr(1), 20000, 0, "파일 크기 불일치: a.dll"},
    };
    g_FileInfo[3].strName = "a.dll";
    // The row carries the digest of the published bytes; a digest mismatch and a size mismatch
    // each add their own trace line after the address.
    g_FileInfo[3].strSha256 = Sha256Hex(published);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool toNew : {false, true}) {
            const std::string destination = toNew ? kPath + "_new" : kPath;
            fake.files.clear();
            fake.debugLines.clear();
            fake.events.clear();
            fake.AddFile(destination, "installed");
            g_FileInfo[3].nSize = c.size;
            fake.SetReply(url, Reply(c.served));
            EXPECT_EQ(DownloadFile(toNew, 3), c.result);
            EXPECT_EQ(fake.files[destination], c.result ? published : "installed");
            EXPECT_EQ(fake.files.size(), 1u) << "a partial file was left behind";
            std::vector<std::string> traces{url};
            if (c.trace) traces.push_back(c.trace);
            EXPECT_EQ(fake.Traces(), traces);
            // A length that cannot match is refused before anything is written.
            if (c.size >= 0 && c.served.size() != static_cast<size_t>(c.size)) {
                EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                                        [](const std::string& e) { return e.rfind("create:", 0) == 0; }),
                          0);
            }
        }
    }
}

// Puts the destination in a folder of 200 'd's so that the file path is as long as the staging
// copy allows; Created lists the paths the fake was asked to create.
class PartialFileTest : public DownloadFileTest {
protected:
    void SetUp() override {
        DownloadFileTest::SetUp();
        fake.AddFolder(folder);
        g_FileInfo[3].strLocalPath = path;
        fake.SetReply(url, Reply("new"));
    }
    std::vector<std::string> Created() const {
        std::vector<std::string> created;
        for (const std::string& e : fake.events)
            if (e.rfind("create:", 0) == 0) created.push_back(e.substr(7));
        return created;
    }
    // The file name's length is 254 minus the folder's length, so path has 255 characters and path
    // + "_new" has 259, the most that fits MAX_PATH's 260 with the terminator.
    const std::string folder = kSystem + "\\" + std::string(200, 'd');
    // The longest path whose staging copy still fits into MAX_PATH.
    const std::string path = folder + "\\" + std::string(259 - 4 - folder.size() - 1, 'n');
};

// The partial file is created in the destination's own folder with a name starting with "~" and no
// longer than the staging name, so it fits wherever the staging copy fits.
TEST_F(PartialFileTest, FitsWhereTheStagingCopyFits) {
    EXPECT_EQ(DownloadFile(true, 3), 1);
    EXPECT_EQ(fake.files[path + "_new"], "new");
    const std::vector<std::string> created = Created();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_LE(created[0].size(), (path + "_new").size());
    EXPECT_EQ(created[0].rfind(folder + "\\~", 0), 0u);
}

TEST_F(PartialFileTest, FileThatCarriesItsNameIsLeftAlone) {
    ASSERT_EQ(DownloadFile(true, 3), 1);  // to learn the partial file's name
    const std::vector<std::string> created = Created();
    ASSERT_EQ(created.size(), 1u);
    fake.files.clear();
    // A file already sitting under the partial file's name is neither overwritten nor removed; the
    // download uses another name and still delivers the staging copy, leaving two files.
    fake.AddFile(created[0], "someone else's");
    EXPECT_EQ(DownloadFile(true, 3), 1);
    EXPECT_EQ(fake.files[created[0]], "someone else's");
    EXPECT_EQ(fake.files[path + "_new"], "new");
    EXPECT_EQ(fake.files.size(), 2u);
}

// A signed build tries again what may pass with time, and never what would
// be answered the same; the program without a key keeps its single attempt.
TEST_F(DownloadFileTest, RetriesOnlyPassingFailuresInSignedBuilds) {
    const std::string published = Body(20000);
    g_FileInfo[3].strName = "a.dll";
    g_FileInfo[3].strSha256 = Sha256Hex(published);
    g_FileInfo[3].nSize = 20000;
    const FakeReply good = Reply(published);
    // status gives a reply with the published body and the given code; error gives a reply whose
    // open fails with the given code.
    const auto status = [&](uint32_t code) { return Reply(published, code); };
    const auto error = [](uint32_t code) {
        FakeReply reply;
        reply.openError = code;
        return reply;
    };
    // Both replies deliver part of the published body, one through a read that fails after 9000
    // bytes and one through a body shorter than announced, and both are retried.
    FakeReply cut = good;
    cut.failAfter = 9000;  // the read times out
    FakeReply shortBody = good;
    shortBody.body = published.substr(0, 5000);  // then the connection closes
    // otherBytes has the published length but other bytes, so it fails the digest, which a retry
    // cannot change.
    FakeReply otherBytes = Reply(Body(19999) + "!");
    // The request counts show the limit of one attempt and three retries: three resets and then
    // the good reply take four requests, while four failures end with 0. Refusals that a retry
    // cannot change (404, 403, 410, wrong digest, a length the row refutes, a refused certificate)
    // take one request, and without a trusted key every failure takes one.
    const struct {
        const char* what;
        std::vector<FakeReply> replies;  // then the good one
        bool signedBuild;
        int result;
        size_t requests;
    } cases[] = {
        {"503 then 200", {status(503)}, true, 1, 2},
        {"three resets", {error(12031), error(12031), error(12031)}, true, 1, 4},
        {"four failures", {status(500), status(502), error(12029), status(504)}, true, 0, 4},
        {"time-out mid-body", {cut}, true, 1, 2},
        {"body cut short", {shortBody}, true, 1, 2},
        {"408 and 429", {status(408), status(429)}, true, 1, 3},
        {"404", {status(404)}, true, 0, 1},
        {"403", {status(403)}, true, 0, 1},
        {"410", {status(410)}, true, 0, 1},
        {"other bytes", {otherBytes}, true, 0, 1},
        {"length the manifest refutes", {Reply(published + "x")}, true, 0, 1},
        {"certificate refused", {error(12045)}, true, 0, 1},
        {"unsigned build, 503", {status(503)}, false, 0, 1},
        {"unsigned build, reset", {error(12031)}, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScopedTrustedKey> key;
        // ScopedTrustedKey installs test key A for this case only; leaving the optional empty runs
        // the case without a key.
        if (c.signedBuild) key.emplace(TestPublicKey(TestKey::A));
        fake.files.clear();
        fake.requests.clear();
        fake.events.clear();
        fake.queuedReplies.clear();
        // Queued replies answer this address first, in order; once they run out, the good reply
        // set next answers.
        fake.QueueReplies(url, c.replies);
        fake.SetReply(url, good);
        std::vector<int> notices;
        EXPECT_EQ(DownloadFile(false, 3, [&](int retry) { notices.push_back(retry); }), c.result);
        EXPECT_EQ(fake.requests.size(), c.requests);
        EXPECT_EQ(fake.files.count(kPath), static_cast<size_t>(c.result));
        EXPECT_EQ(fake.files.size(), static_cast<size_t>(c.result)) << "a partial file was left";
        // About 2, 8 and 30 seconds before the retries, one notice each.
        std::vector<uint32_t> waits;
        for (const std::string& e : fake.events)
            if (e.rfind("sleep:", 0) == 0) waits.push_back(std::stoul(e.substr(6)));
        // Each retry is preceded by exactly one sleep, so there is one sleep fewer than requests.
        ASSERT_EQ(waits.size(), c.requests - 1);
        const uint32_t base[] = {2000, 8000, 30000};
        for (size_t i = 0; i < waits.size(); ++i) {
            // Each wait must lie within 10% of its base: 1800 to 2200 ms, then 7200 to 8800, then
            // 27000 to 33000; the callback receives 1, 2 and 3 in the same order.
            EXPECT_GE(waits[i], base[i] * 9 / 10);
            EXPECT_LE(waits[i], base[i] * 11 / 10);
            EXPECT_EQ(notices.at(i), static_cast<int>(i) + 1);
        }
        EXPECT_EQ(notices.size(), waits.size());
    }
}

// A signed row naming a packed copy, served beside the file itself.
class PackedCopyTest : public DownloadFileTest {
protected:
    // The row names the plain file with its digest and size and also a packed copy; the plain file
    // is served at url, and the key member gives the build a trusted key, without which the copy
    // is not used.
    void SetUp() override {
        DownloadFileTest::SetUp();
        FileInfo& row = g_FileInfo[3];
        row.strName = "a.dll";
        row.strSha256 = Sha256Hex(plain);
        row.nSize = static_cast<int64_t>(plain.size());
        Name(Gzip(plain));
        fake.SetReply(url, Reply(plain));
        fake.AddFile(kPath, "installed");
    }
    // The manifest names these bytes as the packed copy.
    void Name(const std::string& gz) {
        // packed holds the copy's path under /Kestrion/, its digest and its size, in that order.
        g_FileInfo[3].packed = {"v4/a.dll.gz", Sha256Hex(gz), static_cast<int64_t>(gz.size())};
    }
    std::vector<std::string> Requested() const {
        std::vector<std::string> urls;
        for (const RequestRecord& r : fake.requests) urls.push_back(r.url);
        return urls;
    }

    ScopedTrustedKey key{TestPublicKey(TestKey::A)};
    const std::string plain = Text(100000);
    const std::string gzUrl = Url("/Kestrion/v4/a.dll.gz");
};

TEST_F(PackedCopyTest, PackedCopyIsInflatedIntoTheFile) {
    const std::string gz = Gzip(plain);
    // The copy is larger than one read, so it is inflated across several reads; only the copy is
    // requested and traced, its inflated bytes land in the staging file, and the installed file
    // keeps its contents.
    ASSERT_GT(gz.size(), 8096u);  // several reads
    fake.SetReply(gzUrl, Reply(gz));
    EXPECT_EQ(DownloadFile(true, 3), 1);
    EXPECT_EQ(fake.files[kPath + "_new"], plain);
    EXPECT_EQ(fake.files[kPath], "installed");
    EXPECT_EQ(fake.files.size(), 2u);
    EXPECT_EQ(Requested(), std::vector<std::string>{gzUrl});
    EXPECT_EQ(fake.Traces(), std::vector<std::string>{gzUrl});
}

// Every copy that cannot be the file is traced, and the file itself is
// fetched instead, once; nothing of the copy lands.
TEST_F(PackedCopyTest, CopyThatFailsACheckFallsBackToTheFile) {
    // Each case serves a bad copy; when named is true the row names the served bytes, so they pass
    // the copy's own checks and fail later, while inflating or at the plain file's size or digest.
    // Every case ends with the plain file fetched once, a result of 1, and kPath holding plain.
    const std::string gz = Gzip(plain);
    std::string corrupt = gz;
    corrupt[gz.size() / 2] ^= 0x55;
    std::string otherBytes = plain;
    otherBytes[500] ^= 0x20;
    const struct {
        const char* what;
        std::string served;
        bool named;  // the manifest names the served bytes; else the good copy
        std::vector<std::string> traces;  // between the two addresses
    } cases[] = {
        {"other bytes than named", Gzip(plain, 1), false, {"압축 파일 해시 불일치: a.dll"}},
        {"other length than named", gz + "x", false, {"압축 파일 크기 불일치: a.dll"}},
        {"one byte more than the file", Gzip(plain + "x"), true, {"압축 해제 크기 초과: a.dll"}},
        {"corrupt", corrupt, true, {"압축 파일 손상: a.dll"}},
        {"cut short", gz.substr(0, gz.size() - 3), true, {"압축 파일 잘림: a.dll"}},
        {"bytes after its end", gz + "x", true, {"압축 파일 뒤 데이터: a.dll"}},
        {"a second member", gz + Gzip(""), true, {"압축 파일 뒤 데이터: a.dll"}},
        {"inflates short", Gzip(plain.substr(1)), true, {"파일 크기 불일치: a.dll"}},
        {"inflates to other bytes", Gzip(otherBytes), true, {"파일 해시 불일치: a.dll"}},
        {"missing on the server", "", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.requests.clear();
        fake.debugLines.clear();
        fake.files = {{kPath, "installed"}};
        Name(c.named ? c.served : gz);
        // With an empty served string the server answers 404 for the copy; that case adds no
        // reason line, only the fallback line.
        fake.SetReply(gzUrl, c.served.empty() ? Reply("not here", 404) : Reply(c.served));
        EXPECT_EQ(DownloadFile(false, 3), 1);
        EXPECT_EQ(fake.files, (std::map<std::string, std::string>{{kPath, plain}}));
        EXPECT_EQ(Requested(), (std::vector<std::string>{gzUrl, url}));
        std::vector<std::string> traces{gzUrl};
        traces.insert(traces.end(), c.traces.begin(), c.traces.end());
        traces.push_back("압축 파일 대신 원본 받기: a.dll");
        traces.push_back(url);
        EXPECT_EQ(fake.Traces(), traces);
    }
}

// Twenty megabytes from a few kilobytes: the transfer ends with the read
// that passes the file's size, not after the whole copy.
TEST_F(PackedCopyTest, OutputPastTheSizeEndsTheTransferAtOnce) {
    // Twenty MiB of 'a' pack into a copy larger than two reads; the row names it, so it passes the
    // copy's checks, but the output of its first read already passes the plain file's size, so
    // that read is the last before the fallback.
    const std::string bomb = Gzip(std::string(20 * 1024 * 1024, 'a'));
    ASSERT_GT(bomb.size(), 2 * 8096u);
    Name(bomb);
    fake.SetReply(gzUrl, Reply(bomb));
    EXPECT_EQ(DownloadFile(false, 3), 1);
    ASSERT_EQ(Requested(), (std::vector<std::string>{gzUrl, url}));
    EXPECT_EQ(fake.requests[0].readSizes.size(), 1u);
    EXPECT_EQ(fake.files[kPath], plain);
}

TEST_F(PackedCopyTest, FileItselfFailingTooLeavesTheDestinationAsItWas) {
    // The copy fails its digest and the file itself gets 404, so the call returns 0 after both
    // requests and kPath still holds "installed".
    fake.SetReply(gzUrl, Reply(Gzip(plain, 1)));
    fake.SetReply(url, Reply("not here", 404));
    EXPECT_EQ(DownloadFile(false, 3), 0);
    EXPECT_EQ(Requested(), (std::vector<std::string>{gzUrl, url}));
    EXPECT_EQ(fake.files, (std::map<std::string, std::string>{{kPath, "installed"}}));
}

// The copy's transfer is retried as the file's is; only a copy refused for
// good, or one that still fails after the retries, sends the program to
// the file. A failure on this side (the disk) is no fault of the copy.
TEST_F(PackedCopyTest, RetriesBeforeFallingBack) {
    // A 503 and a mid-body time-out are retried on the copy itself; four 503s use all four
    // attempts before the plain file is fetched; a full disk ends the call with 0 after one
    // request, with neither a retry nor a fallback.
    const std::string gz = Gzip(plain);
    FakeReply cut = Reply(gz);
    cut.failAfter = 9000;
    const struct {
        const char* what;
        std::vector<FakeReply> gzReplies;  // then the good copy
        std::optional<size_t> diskFullAfter;
        int result;
        std::vector<std::string> requested;
    } cases[] = {
        {"503 then the copy", {Reply("", 503)}, std::nullopt, 1, {gzUrl, gzUrl}},
        {"time-out mid-body then the copy", {cut}, std::nullopt, 1, {gzUrl, gzUrl}},
        {"four 503s", {Reply("", 503), Reply("", 503), Reply("", 503), Reply("", 503)},
         std::nullopt, 1, {gzUrl, gzUrl, gzUrl, gzUrl, url}},
        {"disk full", {}, 1000, 0, {gzUrl}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.requests.clear();
        fake.queuedReplies.clear();
        fake.files = {{kPath, "installed"}};
        fake.diskFullAfter = c.diskFullAfter;
        fake.QueueReplies(gzUrl, c.gzReplies);
        fake.SetReply(gzUrl, Reply(gz));
        EXPECT_EQ(DownloadFile(false, 3), c.result);
        EXPECT_EQ(Requested(), c.requested);
        EXPECT_EQ(fake.files[kPath], c.result ? plain : "installed");
    }
}

// A copy cut after more than the least continued part keeps its own
// compressed bytes, and the next try or run asks for the rest of the copy;
// what was kept is inflated again from disk, and a kept byte spoilt there is
// caught by the copy's digest and fetched again.
TEST_F(PackedCopyTest, ACutCopyIsContinuedWhereItBroke) {
    std::string large(3 * 1024 * 1024, '\0');
    // Half noise: it packs, but not below the least continued part.
    uint32_t noise = 12345;
    // The state advances by a multiply-and-add step and its top byte fills two of every four
    // bytes, the others being 'a', which keeps the gzip copy above 1 MiB plus 4096 bytes.
    for (size_t i = 0; i < large.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        large[i] = i % 4 < 2 ? static_cast<char>(noise >> 24) : 'a';
    }
    FileInfo& row = g_FileInfo[3];
    row.strSha256 = Sha256Hex(large);
    row.nSize = static_cast<int64_t>(large.size());
    const std::string gz = Gzip(large);
    ASSERT_GT(gz.size(), 1024u * 1024u + 4096u);
    Name(gz);
    // The cut comes 4096 bytes before the copy's end, so more than 1 MiB of it has already been
    // kept.
    const size_t cutAt = gz.size() - 4096;
    FakeReply cut = Reply(gz);
    cut.failAfter = cutAt;
    // The cut reply carries an ETag; a continuation then sends a Range starting at cutAt and an
    // If-Range with that tag, and rest answers 206 with a Content-Range from cutAt to the last
    // byte.
    cut.headers = {"ETag: \"v1\""};
    FakeReply whole = Reply(gz);
    whole.headers = cut.headers;
    FakeReply rest = Reply(gz.substr(cutAt), 206);
    rest.headers = {"Content-Range: bytes " + std::to_string(cutAt) + "-" +
                        std::to_string(gz.size() - 1) + "/" + std::to_string(gz.size()),
                    "ETag: \"v1\""};
    const std::string asked = "Range: bytes=" + std::to_string(cutAt) + "-\r\nIf-Range: \"v1\"\r\n";
    const FakeReply busy = Reply("", 503);
    // On every sleep, flips one bit at byte 999 of each file in the system folder whose name
    // starts with "~" and that holds more than 1000 bytes, which is where the kept part of the
    // copy sits.
    auto spoil = [&](uint64_t) {
        for (auto& [path, contents] : fake.files)
            if (path.rfind(kSystem + "\\~", 0) == 0 && contents.size() > 1000) contents[999] ^= 1;
    };
    // In the same run, the second request asks for the rest and succeeds. In the next run's case,
    // three 503s answer the continuations, the plain file gets 404 and the run returns 0; after
    // RecoverInterruptedRun the next run asks for the rest at once. In the spoilt case the rest
    // arrives, the kept bytes fail the copy's digest, and the whole copy is fetched again without
    // a range.
    const struct {
        const char* what;
        std::vector<FakeReply> first;  // the run's replies
        std::vector<FakeReply> next;   // the next run's, when it has any
        std::function<void(uint64_t)> onSleep;
        std::vector<std::string> sent;  // extra header lines of every request, both runs
        std::string trace;
    } cases[] = {
        {"in the same run", {cut, rest}, {}, nullptr, {"", asked},
         "이어받기 " + std::to_string(cutAt) + ": a.dll"},
        // The file itself, tried in between, is not there either.
        {"in the next run", {cut, busy, busy, busy}, {rest}, nullptr,
         {"", asked, asked, asked, "", asked}, "이어받을 부분 보관 " + std::to_string(cutAt) + ": a.dll"},
        {"a kept byte spoilt", {cut, rest, whole}, {}, spoil, {"", asked, ""},
         "압축 파일 손상: a.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.requests.clear();
        fake.debugLines.clear();
        fake.files.clear();
        fake.onSleep = c.onSleep;
        fake.QueueReplies(gzUrl, c.first);
        fake.SetReply(gzUrl, Reply("not here", 404));
        fake.SetReply(url, Reply("not here", 404));
        // A case with replies for a next run fails its first run; every other case succeeds in one
        // run.
        EXPECT_EQ(DownloadFile(true, 3), c.next.empty() ? 1 : 0);
        if (!c.next.empty()) {
            RecoverInterruptedRun();
            fake.QueueReplies(gzUrl, c.next);
            EXPECT_EQ(DownloadFile(true, 3), 1);
        }
        std::vector<std::string> sent;
        for (const RequestRecord& r : fake.requests) sent.push_back(r.headers);
        EXPECT_EQ(sent, c.sent);
        const std::vector<std::string> traces = fake.Traces();
        EXPECT_NE(std::find(traces.begin(), traces.end(), c.trace), traces.end()) << c.trace;
        // Only the file itself stays, and neither list names anything.
        EXPECT_TRUE(fake.files == (std::map<std::string, std::string>{{kPath + "_new", large}}));
        EXPECT_EQ(fake.registry[kProgramKey].count("KeptDownloads"), 0u);
        EXPECT_EQ(fake.registry[kProgramKey].count("ScratchFiles"), 0u);
    }
}

TEST_F(PackedCopyTest, ProgramWithoutAKeyFetchesTheFileItself) {
    // An empty key list leaves the program without a trusted key, so the packed copy is never
    // requested and the plain file is fetched.
    ScopedTrustedKey none{std::vector<std::string>{}};
    fake.SetReply(gzUrl, Reply(Gzip(plain)));
    EXPECT_EQ(DownloadFile(false, 3), 1);
    EXPECT_EQ(Requested(), std::vector<std::string>{url});
    EXPECT_EQ(fake.files[kPath], plain);
}

TEST(RetryDelayTest, SpreadsMachinesThatFailedTogether) {
    std::set<uint32_t> delays;
    // A hundred seeds for the first retry must give more than 50 different delays, all within 1800
    // to 2200 ms, which is 2000 ms plus or minus 10%.
    for (uint32_t seed = 0; seed < 100; ++seed) delays.insert(RetryDelayMs(1, seed));
    EXPECT_GT(delays.size(), 50u);
    EXPECT_GE(*delays.begin(), 1800u);
    EXPECT_LE(*delays.rbegin(), 2200u);
}

}  // namespace
}  // namespace qv::test
