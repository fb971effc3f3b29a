#include "install/LoadServerInfo.h"

#include "manifest/ManifestSignature.h"
#include "platform/Format.h"
#include "tests/fakes/TestKeys.h"
#include "tests/fakes/TestManifestKey.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

const std::string kVista = Url("/Kestrion/Kestrionv4vista.ini");
const std::string kSha(64, 'c');
const int64_t kNow = 1800000000;  // 2027-01-15T08:00:00Z

std::string Entry(int i, const std::string& extra) {
    return Format("<FILE%d><NAME>f%d.dll</NAME><VERSION>0</VERSION><URL>f%d.dll</URL>"
                  "<DESTDIR>11</DESTDIR><EXCUTE>0</EXCUTE>%s</FILE%d>\r\n",
                  i, i, i, extra.c_str(), i);
}

std::string Published(const std::string& sha = kSha, const std::string& size = "10") {
    return "<SHA256>" + sha + "</SHA256><SIZE>" + size + "</SIZE>";
}

std::string Body(const std::string& inside, const std::string& count = "2") {
    return "<?xml version=\"1.0\" encoding=\"euc-kr\"?>\r\n<UPDATE>\r\n<FILECOUNT>" + count +
           "</FILECOUNT>\r\n" + inside + "</UPDATE>\r\n";
}

const std::string kCurrent = "<EXPIRES>2027-02-01T00:00:00Z</EXPIRES>\r\n";

std::string SignatureOf(const std::string& signedPart, TestKey key = TestKey::A) {
    return "<SIGNATURE>" + EncodeBase64(SignWithTestKey(key, signedPart)) + "</SIGNATURE>";
}

std::string Signed(const std::string& body, TestKey key = TestKey::A) {
    return body + SignatureOf(body, key) + "\r\n";
}

class SignedManifestTest : public ProgramTest {
protected:
    SignedManifestTest() : key(TestPublicKey(TestKey::A)) { fake.unixTime = kNow; }

    int Load(const std::string& reply) {
        fake.SetReply(kVista, Reply(reply));
        fake.debugLines.clear();
        fake.requests.clear();
        dialog.m_nFileCount = 7;
        return LoadServerInfo(&dialog);
    }
    void ExpectRefused(const std::string& reply, const std::string& trace) {
        EXPECT_EQ(Load(reply), LOAD_SERVER_INFO_FAILED);
        EXPECT_EQ(dialog.m_nFileCount, 7);
        const std::vector<std::string> traces = fake.Traces();
        EXPECT_NE(std::find(traces.begin(), traces.end(), trace), traces.end())
            << "no trace \"" << trace << "\"";
        EXPECT_EQ(fake.requests.size(), 1u);
    }

    ScopedTrustedKey key;
    const std::string good = Body(kCurrent + Entry(0, Published()) + Entry(1, Published()));
};

TEST_F(SignedManifestTest, GoodSignatureLoadsTheTableWithItsDigests) {
    EXPECT_EQ(Load(Signed(good)), LOAD_SERVER_INFO_OK);
    EXPECT_EQ(dialog.m_nFileCount, 2);
    EXPECT_EQ(g_FileInfo[1].strName, "f1.dll");
    EXPECT_EQ(g_FileInfo[1].strSha256, kSha);
    EXPECT_EQ(g_FileInfo[1].nSize, 10);
}

TEST_F(SignedManifestTest, BlanksMayFollowTheSignatureAndAMissingEntryIsAnEmptyRow) {
    g_FileInfo[2].strName = "stale.dll";
    const std::string gap = Body(kCurrent + Entry(0, Published()), "3");
    EXPECT_EQ(Load(gap + SignatureOf(gap) + " \t\r\n\r\n"), LOAD_SERVER_INFO_OK);
    EXPECT_EQ(dialog.m_nFileCount, 3);
    EXPECT_EQ(g_FileInfo[0].strName, "f0.dll");
    EXPECT_EQ(g_FileInfo[2].strName, "");
}

TEST_F(SignedManifestTest, TamperedOrForeignSignaturesAreRefused) {
    std::string flippedBody = Signed(good);
    flippedBody[good.find("f1.dll")] = 'g';
    std::string flippedSignature = Signed(good);
    char& letter = flippedSignature[good.size() + 20];
    letter = letter == 'A' ? 'B' : 'A';
    const std::string base64 = EncodeBase64(SignWithTestKey(TestKey::A, good));
    const struct {
        const char* what;
        std::string reply;
        const char* trace;
    } cases[] = {
        {"byte changed in the signed part", flippedBody, "매니페스트 서명 불일치"},
        {"byte changed in the signature", flippedSignature, "매니페스트 서명 불일치"},
        {"other key", Signed(good, TestKey::B), "매니페스트 서명 불일치"},
        {"stripped", good, "매니페스트 서명 없음"},
        {"text after it", Signed(good) + "<X/>", "매니페스트 서명 뒤에 다른 내용 있음"},
        {"unterminated", good + "<SIGNATURE>" + base64, "매니페스트 서명 형식 오류"},
        {"too short", good + "<SIGNATURE>" + base64.substr(8) + "</SIGNATURE>",
         "매니페스트 서명 불일치"},
        {"empty", good + "<SIGNATURE></SIGNATURE>", "매니페스트 서명 형식 오류"},
        {"line break inside", good + "<SIGNATURE>" + base64.substr(0, 64) + "\r\n" +
                                  base64.substr(64) + "</SIGNATURE>",
         "매니페스트 서명 형식 오류"},
        {"padding dropped", good + "<SIGNATURE>" + base64.substr(0, base64.size() - 1) +
                                "</SIGNATURE>",
         "매니페스트 서명 형식 오류"},
        {"not base64", good + "<SIGNATURE>" + std::string(base64.size(), '*') + "</SIGNATURE>",
         "매니페스트 서명 형식 오류"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c.reply, c.trace);
    }
}

TEST_F(SignedManifestTest, TextInsertedBeforeTheSignatureIsRefused) {
    // An element added before the last signature tag is not covered by it.
    const std::string injected = good + "<UPDATE><FILECOUNT>1</FILECOUNT></UPDATE>";
    ExpectRefused(injected + SignatureOf(good), "매니페스트 서명 불일치");
}

TEST_F(SignedManifestTest, SignedBytesAfterAZeroByteAreNeverParsed) {
    const std::string withZero = good + std::string(1, '\0') + "<FILECOUNT>9</FILECOUNT>";
    EXPECT_EQ(Load(Signed(withZero)), LOAD_SERVER_INFO_OK);
    EXPECT_EQ(dialog.m_nFileCount, 2);
}

TEST_F(SignedManifestTest, ExpiryIsRequiredAndHeld) {
    const struct {
        const char* what;
        const char* expires;
        const char* trace;  // null: accepted
    } cases[] = {
        {"expires this second", "<EXPIRES>2027-01-15T08:00:00Z</EXPIRES>", nullptr},
        {"expired a second ago", "<EXPIRES>2027-01-15T07:59:59Z</EXPIRES>",
         "매니페스트 유효 기간 만료: 2027-01-15T07:59:59Z"},
        {"no expiry", "", "매니페스트 유효 기간 없음"},
        {"no such day", "<EXPIRES>2027-02-30T00:00:00Z</EXPIRES>",
         "매니페스트 유효 기간 형식 오류: 2027-02-30T00:00:00Z"},
        {"empty expiry", "<EXPIRES></EXPIRES>", "매니페스트 유효 기간 형식 오류: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reply = Signed(Body(c.expires + Entry(0, Published()), "1"));
        if (c.trace) {
            ExpectRefused(reply, c.trace);
            continue;
        }
        EXPECT_EQ(Load(reply), LOAD_SERVER_INFO_OK);
        EXPECT_EQ(dialog.m_nFileCount, 1);
    }
}

TEST_F(SignedManifestTest, EveryPresentEntryMustStateItsBytes) {
    const struct {
        const char* what;
        std::string extra;
        const char* trace;
    } cases[] = {
        {"no digest", "<SIZE>10</SIZE>", "파일 검증 정보 없음: FILE1"},
        {"no size", "<SHA256>" + kSha + "</SHA256>", "파일 검증 정보 없음: FILE1"},
        {"neither", "", "파일 검증 정보 없음: FILE1"},
        {"short digest", Published(kSha.substr(1)), "파일 검증 정보 오류: FILE1"},
        {"signed size", Published(kSha, "+10"), "파일 검증 정보 오류: FILE1"},
        {"empty size", Published(kSha, ""), "파일 검증 정보 오류: FILE1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(Signed(Body(kCurrent + Entry(0, Published()) + Entry(1, c.extra))), c.trace);
    }
}

TEST_F(SignedManifestTest, RuntimeStatementIsTaken) {
    const std::string runtime = "<RUNTIME>" + Published(std::string(64, 'E'), "77") + "</RUNTIME>";
    EXPECT_EQ(Load(Signed(Body(kCurrent + runtime + Entry(0, Published()), "1"))),
              LOAD_SERVER_INFO_OK);
    EXPECT_EQ(g_FileInfo[RUNTIME_SLOT].strSha256, std::string(64, 'e'));
    EXPECT_EQ(g_FileInfo[RUNTIME_SLOT].nSize, 77);
}

TEST_F(SignedManifestTest, RuntimeStatementWithoutItsDigestIsRefused) {
    ExpectRefused(Signed(Body(kCurrent + "<RUNTIME><SIZE>77</SIZE></RUNTIME>" +
                              Entry(0, Published()), "1")),
                  "런타임 검증 정보 오류");
}

class UnsignedBuildTest : public SignedManifestTest {
protected:
    UnsignedBuildTest() { g_trustedKey.clear(); }
};

TEST_F(UnsignedBuildTest, ReadsOldAndNewEntriesAlike) {
    EXPECT_EQ(Load(Body(Entry(0, "") + Entry(1, Published()))), LOAD_SERVER_INFO_OK);
    EXPECT_EQ(g_FileInfo[0].strSha256, "");
    EXPECT_EQ(g_FileInfo[0].nSize, -1);
    EXPECT_EQ(g_FileInfo[1].strSha256, kSha);
    EXPECT_EQ(g_FileInfo[1].nSize, 10);
}

TEST_F(UnsignedBuildTest, AsksForNoSignatureOrExpiry) {
    const struct {
        const char* what;
        std::string reply;
        int count;
    } cases[] = {
        {"foreign signature, then text", Signed(good, TestKey::B) + "trailing", 2},
        {"expired long ago", Body("<EXPIRES>2000-01-01T00:00:00Z</EXPIRES>" + Entry(0, ""), "1"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Load(c.reply), LOAD_SERVER_INFO_OK);
        EXPECT_EQ(dialog.m_nFileCount, c.count);
    }
}

TEST_F(UnsignedBuildTest, MalformedStatementsAreRefusedAllTheSame) {
    const struct {
        const char* what;
        std::string reply;
        const char* trace;
    } cases[] = {
        {"digest not hex", Body(Entry(0, "") + Entry(1, "<SHA256>xyz</SHA256>")),
         "파일 검증 정보 오류: FILE1"},
        {"size with a letter", Body(Entry(0, "") + Entry(1, "<SIZE>1O</SIZE>")),
         "파일 검증 정보 오류: FILE1"},
        {"runtime without size",
         Body("<RUNTIME><SHA256>" + kSha + "</SHA256></RUNTIME>" + Entry(0, ""), "1"),
         "런타임 검증 정보 오류"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c.reply, c.trace);
    }
}

}  // namespace
}  // namespace qv::test
