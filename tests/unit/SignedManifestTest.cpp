/*
 * Tests LoadServerInfo on signed and unsigned manifests served by a fake network, with a fixed
 * fake clock and a fake registry. Helper functions assemble a manifest from its parts: Body wraps
 * entries in UPDATE with a FILECOUNT, Identity and kCurrent add the name, ISSUED and EXPIRES
 * statements, and Signed appends a base64 SIGNATURE over every byte before it. SignedManifestTest
 * loads with test key A trusted and checks the signature, the validity period, the per-row
 * digests, packed copies and the runtime statement. ManifestRecordTest runs builds with different
 * trusted key lists in turn to check the registry record of signer and retired keys, and
 * UnsignedBuildTest clears the keys to check the legacy path.
 */
#include "install/LoadServerInfo.h"

#include "manifest/ManifestRecord.h"
#include "manifest/ManifestSignature.h"
#include "platform/WinDefs.h"
#include "platform/Format.h"
#include "tests/fakes/TestKeys.h"
#include "tests/fakes/TestManifestKey.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

// The build without keys asks for the legacy name and a build with keys asks for the signed one;
// Load picks between them.
const std::string kVista = Url("/Kestrion/Kestrionv4vista.ini");
const std::string kVistaSigned = Url("/Kestrion/Kestrionv4vista.signed.ini");
// The registry key under which the manifest record is stored.
const std::string kProgramKey = "SOFTWARE\\Quevanta\\Morvessa";
// 64 hex characters, the length of a SHA-256 digest written in hex.
const std::string kSha(64, 'c');
const int64_t kNow = 1800000000;  // 2027-01-15T08:00:00Z

// Each entry is a FILEn element holding name, version, URL, destination and run flag. extra goes
// just before the close tag, so whatever it adds is the row's last content.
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

// The defaults give a name that matches the signed manifest this system requests, and an ISSUED
// some days before kNow.
std::string Identity(const std::string& issued = "2027-01-10T00:00:00Z",
                     const std::string& name = "Kestrionv4vista.signed.ini") {
    return "<MANIFEST>" + name + "</MANIFEST><ISSUED>" + issued + "</ISSUED>\r\n";
}

// Expires after kNow and within the span allowed from ISSUED, so manifests built from it pass the
// validity checks.
const std::string kCurrent = Identity() + "<EXPIRES>2027-02-01T00:00:00Z</EXPIRES>\r\n";

// The signature covers exactly signedPart. Signed passes the whole body, so everything before the
// tag is signed.
std::string SignatureOf(const std::string& signedPart, TestKey key = TestKey::A) {
    return "<SIGNATURE>" + EncodeBase64(SignWithTestKey(key, signedPart)) + "</SIGNATURE>";
}

std::string Signed(const std::string& body, TestKey key = TestKey::A) {
    return body + SignatureOf(body, key) + "\r\n";
}

class SignedManifestTest : public ProgramTest {
protected:
    // Trusts key A through the key member and fixes the fake clock at kNow for the validity and
    // record checks.
    SignedManifestTest() : key(TestPublicKey(TestKey::A)) { fake.unixTime = kNow; }

    int Load(const std::string& reply) {
        // A build with no trusted keys requests the legacy manifest and any other build the signed
        // one, so the reply sits at the URL LoadServerInfo will ask for.
        fake.SetReply(g_trustedKeys.empty() ? kVista : kVistaSigned, Reply(reply));
        fake.debugLines.clear();
        fake.requests.clear();
        // No manifest here gives a count of 7, so a refusal shows by leaving the count at 7.
        dialog.m_nFileCount = 7;
        return LoadServerInfo(&dialog);
    }
    void ExpectRefused(const std::string& reply, const std::string& trace) {
        EXPECT_EQ(Load(reply), LOAD_SERVER_INFO_FAILED);
        EXPECT_EQ(dialog.m_nFileCount, 7);
        const std::vector<std::string> traces = fake.Traces();
        EXPECT_NE(std::find(traces.begin(), traces.end(), trace), traces.end())
            << "no trace \"" << trace << "\"";
        // A refused manifest is requested once, with no retry.
        EXPECT_EQ(fake.requests.size(), 1u);
    }

    ScopedTrustedKey key;
    // Two current entries with digest and size, not yet signed; the tests sign it or alter it.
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
    // Blanks and line ends are allowed after the signature. A FILECOUNT of 3 with only FILE0
    // present leaves rows 1 and 2 empty, which clears the stale name.
    EXPECT_EQ(Load(gap + SignatureOf(gap) + " \t\r\n\r\n"), LOAD_SERVER_INFO_OK);
    EXPECT_EQ(dialog.m_nFileCount, 3);
    EXPECT_EQ(g_FileInfo[0].strName, "f0.dll");
    EXPECT_EQ(g_FileInfo[2].strName, "");
}

TEST_F(SignedManifestTest, TamperedOrForeignSignaturesAreRefused) {
    std::string flippedBody = Signed(good);
    // good is a prefix of Signed(good), so the index found in good points at the same byte in the
    // signed reply.
    flippedBody[good.find("f1.dll")] = 'g';
    std::string flippedSignature = Signed(good);
    // good.size() + 20 lies 20 bytes past the body, 11 of them taken by "<SIGNATURE>", so the
    // ninth base64 letter is swapped between A and B.
    char& letter = flippedSignature[good.size() + 20];
    letter = letter == 'A' ? 'B' : 'A';
    const std::string base64 = EncodeBase64(SignWithTestKey(TestKey::A, good));
    // The signature text's form is checked before verification. A cut group, a line break, a lost
    // pad, a foreign letter or one letter too many is a format error, while well-formed text with
    // wrong bytes is a mismatch. Dropping eight letters keeps whole groups of four, so the "too
    // short" case passes the form check and fails only at verification.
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
        {"a letter too many", good + "<SIGNATURE>" + base64 + "A</SIGNATURE>",
         "매니페스트 서명 형식 오류"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c.reply, c.trace);
    }
}

TEST_F(SignedManifestTest, TheLastSignatureTagCounts) {
    // The tag's text inside the signed part, as a publisher's note might hold it.
    const std::string noted =
        Body(kCurrent + "<NOTE><SIGNATURE>none</SIGNATURE></NOTE>" + Entry(0, Published()), "1");
    // The NOTE's tag lies inside the signed part. Only the last SIGNATURE tag is taken, so the
    // manifest loads with its one entry.
    EXPECT_EQ(Load(Signed(noted)), LOAD_SERVER_INFO_OK);
    EXPECT_EQ(dialog.m_nFileCount, 1);
}

TEST_F(SignedManifestTest, TextInsertedBeforeTheSignatureIsRefused) {
    // An element added before the last signature tag is not covered by it.
    const std::string injected = good + "<UPDATE><FILECOUNT>1</FILECOUNT></UPDATE>";
    // Everything before the last tag is the signed part, so the inserted element makes those bytes
    // differ from the ones the signature was made over.
    ExpectRefused(injected + SignatureOf(good), "매니페스트 서명 불일치");
}

TEST_F(SignedManifestTest, SignedBytesAfterAZeroByteAreNeverParsed) {
    const std::string withZero = good + std::string(1, '\0') + "<FILECOUNT>9</FILECOUNT>";
    // The zero byte and what follows it are signed, but parsing stops at the zero byte, so the
    // FILECOUNT of 9 is never read and the count stays 2.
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
        // Identity carries no EXPIRES, so c.expires alone decides the outcome.
        const std::string reply = Signed(Body(Identity() + c.expires + Entry(0, Published()), "1"));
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

std::string Packed(const std::string& inside) { return "<PACKED>" + inside + "</PACKED>"; }

const std::string kPackedSha(64, 'd');
// A well-formed packed copy: URL, size and a 64-letter hex digest.
const std::string kGood = "<URL>f1.dll.gz</URL><SIZE>7</SIZE><SHA256>" + kPackedSha + "</SHA256>";

TEST_F(SignedManifestTest, PackedCopyIsTakenFromTheRowsLastElement) {
    // Digest letters are read in any case and stored in lower case, so the upper-case case still
    // expects kPackedSha. A line end after PACKED still leaves it the row's last element. In the
    // escaped case each of the four rounds turns one "&amp;" into "&", so "&amp;amp;amp;amp;" ends
    // as "&".
    const struct {
        const char* what;
        std::string packed;
        std::string url;
    } cases[] = {
        {"as the tool writes it", Packed(kGood), "f1.dll.gz"},
        {"digest in upper case, blanks after it",
         Packed("<URL>f1.dll.gz</URL><SIZE>7</SIZE><SHA256>" + std::string(64, 'D') +
                "</SHA256>") + "\r\n",
         "f1.dll.gz"},
        // UPDATE, FILEn, PACKED and URL each take one round of entities.
        {"escaped four times over",
         Packed("<URL>a&amp;amp;amp;amp;b.gz</URL><SIZE>7</SIZE><SHA256>" + kPackedSha + "</SHA256>"),
         "a&b.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Load(Signed(Body(kCurrent + Entry(0, Published()) +
                                   Entry(1, Published(kSha, "10") + c.packed)))),
                  LOAD_SERVER_INFO_OK);
        // The row's own statements stay those before PACKED.
        EXPECT_EQ(g_FileInfo[1].strURL, "f1.dll");
        // The packed values come only from inside PACKED and are kept apart from the row's own.
        EXPECT_EQ(g_FileInfo[1].strSha256, kSha);
        EXPECT_EQ(g_FileInfo[1].nSize, 10);
        EXPECT_EQ(g_FileInfo[1].packed.url, c.url);
        EXPECT_EQ(g_FileInfo[1].packed.sha256, kPackedSha);
        EXPECT_EQ(g_FileInfo[1].packed.size, 7);
        // A row without PACKED keeps an empty packed URL.
        EXPECT_EQ(g_FileInfo[0].packed.url, "");
    }
}

// A PACKED that does not read refuses the manifest, as a row's own malformed
// statements do; one that would lend the row a field is refused as well.
TEST_F(SignedManifestTest, PackedCopyThatDoesNotReadIsRefused) {
    const std::string sha = "<SHA256>" + kPackedSha + "</SHA256>";
    // FILE0 stays well formed and only FILE1 changes, so every refusal names FILE1. A SIZE of
    // 4294967296 is one more than 32 bits hold. The last two cases give PACKED a field the row
    // itself lacks, a digest or the URL, and the row is refused rather than borrowing it.
    const struct {
        const char* what;
        std::string row;  // the FILE1 element
    } cases[] = {
        {"not the last element", Entry(1, Published() + Packed(kGood) + "<X>1</X>")},
        {"not closed", Entry(1, Published() + "<PACKED>" + kGood)},
        {"no URL", Entry(1, Published() + Packed("<SIZE>7</SIZE>" + sha))},
        {"empty URL", Entry(1, Published() + Packed("<URL></URL><SIZE>7</SIZE>" + sha))},
        {"blank in the URL", Entry(1, Published() + Packed("<URL>a b.gz</URL><SIZE>7</SIZE>" + sha))},
        {"no SIZE", Entry(1, Published() + Packed("<URL>a.gz</URL>" + sha))},
        {"signed SIZE", Entry(1, Published() + Packed("<URL>a.gz</URL><SIZE>+7</SIZE>" + sha))},
        {"SIZE of 4 GiB", Entry(1, Published() + Packed("<URL>a.gz</URL><SIZE>4294967296</SIZE>" + sha))},
        {"no SHA256", Entry(1, Published() + Packed("<URL>a.gz</URL><SIZE>7</SIZE>"))},
        {"short SHA256",
         Entry(1, Published() + Packed("<URL>a.gz</URL><SIZE>7</SIZE><SHA256>" +
                                       kPackedSha.substr(1) + "</SHA256>"))},
        {"the row's digest only inside it",
         Entry(1, "<SIZE>10</SIZE>" + Packed("<URL>a.gz</URL><SIZE>7</SIZE>" + sha + "<SHA256>" +
                                             kSha + "</SHA256>"))},
        {"the row's URL only inside it",
         "<FILE1><NAME>f1.dll</NAME><DESTDIR>11</DESTDIR>" + Published() + Packed(kGood) +
             "</FILE1>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(Signed(Body(kCurrent + Entry(0, Published()) + c.row)),
                      "압축 파일 정보 오류: FILE1");
    }
}

TEST_F(SignedManifestTest, RuntimeStatementIsTaken) {
    // Upper-case digest letters are stored in lower case, as the check on the runtime slot shows.
    const std::string runtime = "<RUNTIME>" + Published(std::string(64, 'E'), "77") + "</RUNTIME>";
    EXPECT_EQ(Load(Signed(Body(kCurrent + runtime + Entry(0, Published()), "1"))),
              LOAD_SERVER_INFO_OK);
    EXPECT_EQ(g_FileInfo[RUNTIME_SLOT].strSha256, std::string(64, 'e'));
    EXPECT_EQ(g_FileInfo[RUNTIME_SLOT].nSize, 77);
}

TEST_F(SignedManifestTest, RuntimeStatementWithoutItsDigestIsRefused) {
    // The runtime statement needs a digest just as a row does.
    ExpectRefused(Signed(Body(kCurrent + "<RUNTIME><SIZE>77</SIZE></RUNTIME>" +
                              Entry(0, Published()), "1")),
                  "런타임 검증 정보 오류");
}

TEST_F(SignedManifestTest, IssuedNameAndValidityAreRequired) {
    const std::string expires = "<EXPIRES>2027-03-01T00:00:00Z</EXPIRES>";
    const struct {
        const char* what;
        std::string head;
        const char* trace;  // null: accepted
    } cases[] = {
        {"60 days exactly", Identity("2026-12-31T00:00:00Z") + expires, nullptr},
        {"60 days and a second", Identity("2026-12-30T23:59:59Z") + expires,
         "매니페스트 유효 기간 초과: 2026-12-30T23:59:59Z ~ 2027-03-01T00:00:00Z"},
        {"issued after it expires", Identity("2027-03-01T00:00:01Z") + expires,
         "매니페스트 유효 기간 오류: 2027-03-01T00:00:01Z ~ 2027-03-01T00:00:00Z"},
        {"no issued", "<MANIFEST>Kestrionv4vista.signed.ini</MANIFEST>" + expires,
         "매니페스트 발행 시각 없음"},
        {"issued malformed", Identity("2027-01-10 00:00:00Z") + expires,
         "매니페스트 발행 시각 형식 오류: 2027-01-10 00:00:00Z"},
        {"no name", "<ISSUED>2027-01-10T00:00:00Z</ISSUED>" + expires, "매니페스트 이름 없음"},
        {"the other system's", Identity("2027-01-10T00:00:00Z", "Kestrionv4xp.signed.ini") + expires,
         "매니페스트 이름 불일치: Kestrionv4xp.signed.ini"},
        {"the legacy name", Identity("2027-01-10T00:00:00Z", "Kestrionv4vista.ini") + expires,
         "매니페스트 이름 불일치: Kestrionv4vista.ini"},
        {"other case", Identity("2027-01-10T00:00:00Z", "KESTRIONV4VISTA.SIGNED.INI") + expires,
         "매니페스트 이름 불일치: KESTRIONV4VISTA.SIGNED.INI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reply = Signed(Body(c.head + Entry(0, Published()), "1"));
        if (c.trace) {
            ExpectRefused(reply, c.trace);
            continue;
        }
        EXPECT_EQ(Load(reply), LOAD_SERVER_INFO_OK);
    }
}

TEST_F(SignedManifestTest, EachSystemAsksForItsOwnSignedManifest) {
    // With this fake OS version the load asks for the other signed manifest, and the MANIFEST name
    // in xp matches that request.
    fake.osVersion = OsVersion{2, 5};
    const std::string xp = Signed(Body(Identity("2027-01-10T00:00:00Z", "Kestrionv4xp.signed.ini") +
                                       "<EXPIRES>2027-02-01T00:00:00Z</EXPIRES>" +
                                       Entry(0, Published()), "1"));
    fake.SetReply(Url("/Kestrion/Kestrionv4xp.signed.ini"), Reply(xp));
    EXPECT_EQ(LoadServerInfo(&dialog), LOAD_SERVER_INFO_OK);
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].url, Url("/Kestrion/Kestrionv4xp.signed.ini"));
    // The same bytes served for the other system's request say whose they are.
    fake.osVersion = OsVersion{2, 6};
    // The version is set back, so the same signed bytes now answer this system's request and are
    // refused by their name.
    ExpectRefused(xp, "매니페스트 이름 불일치: Kestrionv4xp.signed.ini");
}

TEST_F(SignedManifestTest, SignedManifestsMayGrowTo65535Bytes) {
    const std::string body = Body(kCurrent + Entry(0, Published()), "1");
    // Only this signature's length is used, to size the padding before the padded body is signed;
    // the size assertion below confirms that the real signature has that length.
    const std::string signature = SignatureOf(body + "x");
    for (size_t total : {size_t{65535}, size_t{65536}}) {
        SCOPED_TRACE(total);
        std::string padded = body;
        // The blanks go before <UPDATE>, outside every element, so the padded body parses as
        // before, and their count makes the whole reply exactly total bytes.
        padded.insert(padded.find("<UPDATE>"), total - body.size() - signature.size(), ' ');
        const std::string reply = padded + SignatureOf(padded);
        ASSERT_EQ(reply.size(), total);
        // 65535 bytes load; 65536 bytes are refused after the single request.
        EXPECT_EQ(Load(reply), total == 65535 ? LOAD_SERVER_INFO_OK : LOAD_SERVER_INFO_FAILED);
        EXPECT_EQ(fake.requests.size(), 1u);
    }
}

// The record names keys by this text: "SHA256:" followed by the hex digest of the public key.
std::string Fingerprint(TestKey key) { return "SHA256:" + Sha256Hex(TestPublicKey(key)); }

std::string Stamp(int64_t time) { return FormatUtcTimestamp(time); }

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Builds with different lists of keys, run one after the other on one
// machine, and what the record makes of each manifest.
class ManifestRecordTest : public SignedManifestTest {
protected:
    struct Offer {
        std::vector<TestKey> build;  // the keys it trusts, oldest first
        TestKey signer;
        int64_t issued;      // seconds since 1970
        std::string trace;   // empty: accepted
    };

    // Builds a one-entry manifest issued at the given second, with EXPIRES 30 days later, well
    // inside the allowed span, signed by key.
    std::string By(TestKey key, int64_t issued) {
        return Signed(Body(Identity(Stamp(issued)) + "<EXPIRES>" + Stamp(issued + 86400 * 30) +
                               "</EXPIRES>" + Entry(0, Published()), "1"),
                      key);
    }
    void Run(const Offer& offer) {
        std::vector<std::string> keys;
        for (TestKey key : offer.build) keys.push_back(TestPublicKey(key));
        // The trusted list lasts for this offer only.
        ScopedTrustedKey build(keys);
        if (offer.trace.empty()) {
            EXPECT_EQ(Load(By(offer.signer, offer.issued)), LOAD_SERVER_INFO_OK);
            return;
        }
        // A copy of the record's values before the refused load, to check afterwards that they are
        // unchanged.
        const auto before = fake.registry[kProgramKey];
        ExpectRefused(By(offer.signer, offer.issued), offer.trace);
        EXPECT_EQ(fake.registry[kProgramKey], before) << "a refusal changed the record";
    }
    std::string Value(const char* name) {
        const auto& values = fake.registry[kProgramKey];
        const auto found = values.find(name);
        // "(absent)" marks a missing value. Stored values keep their terminating zero byte, which
        // is why the checks append '\0'.
        return found == values.end() ? "(absent)" : found->second;
    }
    // Removes every value a case could leave, so each case starts with no record.
    void Clear() {
        for (const char* name : {"ManifestSigner", "ManifestRetired", "ManifestKey", "ManifestIssued"})
            (void)fake.DeleteMachineValue(kProgramKey, name);
    }
};

const int64_t kDay = 86400;

TEST_F(ManifestRecordTest, KeysAreJudgedByFingerprintAcrossBuilds) {
    using K = TestKey;
    const std::vector<K> ab{K::A, K::B}, bc{K::B, K::C}, b{K::B};
    const std::string older = "이전 매니페스트 거부: " + Stamp(kNow - 2 * kDay) +
                              " (기록: " + Stamp(kNow - kDay) + ")";
    // These cases show the rules. A build accepts the recorded key or a key listed after it, and
    // taking a key retires every key listed before it in that build. A retired key, a key listed
    // before the recorded one, and a recorded key the build lacks are refused. The same key may
    // not go back in ISSUED, though an equal ISSUED is fine, while a later key may carry any
    // ISSUED. An ISSUED more than one day ahead of the clock is refused for any key.
    const struct {
        const char* what;
        std::vector<Offer> offers;
        std::string signer, retired;  // the record at the end, as stored
    } cases[] = {
        {"a fleet moves from [a, b] to [b, c], and [a, b] comes back",
         {{ab, K::B, kNow - 3 * kDay, ""},
          {bc, K::B, kNow - 2 * kDay, ""},
          {bc, K::C, kNow - 5 * kDay, ""},
          {ab, K::A, kNow, "폐기된 서명 키: " + Fingerprint(K::A)},
          {ab, K::B, kNow, "폐기된 서명 키: " + Fingerprint(K::B)}},
         Fingerprint(K::C) + " " + Stamp(kNow - 5 * kDay),
         Fingerprint(K::A) + " " + Fingerprint(K::B)},
        {"a fresh [b] after [a, b] took b",
         {{ab, K::B, kNow - 2 * kDay, ""}, {b, K::B, kNow - kDay, ""}},
         Fingerprint(K::B) + " " + Stamp(kNow - kDay), Fingerprint(K::A)},
        {"the same key: older refused, the same taken again",
         {{ab, K::A, kNow - kDay, ""},
          {ab, K::A, kNow - 2 * kDay, older},
          {ab, K::A, kNow - kDay - 1,
           "이전 매니페스트 거부: " + Stamp(kNow - kDay - 1) + " (기록: " + Stamp(kNow - kDay) + ")"},
          {ab, K::A, kNow - kDay, ""}},
         Fingerprint(K::A) + " " + Stamp(kNow - kDay), "(absent)"},
        {"a later key whatever its time, then the earlier one refused",
         {{ab, K::A, kNow - kDay, ""},
          {ab, K::B, kNow - 9 * kDay, ""},
          {b, K::B, kNow - 9 * kDay, ""},
          {ab, K::A, kNow, "폐기된 서명 키: " + Fingerprint(K::A)}},
         Fingerprint(K::B) + " " + Stamp(kNow - 9 * kDay), Fingerprint(K::A)},
        {"a key this build lists before the recorded one, retired by none",
         {{{K::C}, K::C, kNow - kDay, ""},
          {bc, K::B, kNow,
           "폐기된 서명 키: " + Fingerprint(K::B) + " (기록: " + Fingerprint(K::C) + ")"}},
         Fingerprint(K::C) + " " + Stamp(kNow - kDay), "(absent)"},
        {"a recorded key this build does not know",
         {{bc, K::C, kNow - kDay, ""},
          {ab, K::A, kNow, "기록된 서명 키를 이 프로그램이 모름: " + Fingerprint(K::C)},
          {{K::A}, K::A, kNow, "기록된 서명 키를 이 프로그램이 모름: " + Fingerprint(K::C)}},
         Fingerprint(K::C) + " " + Stamp(kNow - kDay), Fingerprint(K::B)},
        {"ISSUED up to a day ahead of the clock, and not a second more",
         {{ab, K::A, kNow + kDay + 1,
           "매니페스트 발행 시각이 현재보다 앞섬: " + Stamp(kNow + kDay + 1) + " (현재: " +
               Stamp(kNow) + ")"},
          {ab, K::A, kNow + kDay, ""},
          {ab, K::B, kNow + kDay + 1,
           "매니페스트 발행 시각이 현재보다 앞섬: " + Stamp(kNow + kDay + 1) + " (현재: " +
               Stamp(kNow) + ")"}},
         Fingerprint(K::A) + " " + Stamp(kNow + kDay), "(absent)"},
    };
    // In the first case, b taken under [a, b] retires a, and c taken under [b, c] retires b even
    // at an ISSUED older than b's. After that both a and b are refused under [a, b], leaving c as
    // signer and "a b" retired.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        for (size_t i = 0; i < c.offers.size(); ++i) {
            SCOPED_TRACE("offer " + std::to_string(i + 1));
            Run(c.offers[i]);
        }
        // The signer value is the fingerprint, a blank and the ISSUED stamp; the retired value
        // lists fingerprints separated by blanks.
        EXPECT_EQ(Value("ManifestSigner"), c.signer + '\0');
        EXPECT_EQ(Value("ManifestRetired"), c.retired == "(absent)" ? c.retired : c.retired + '\0');
        // Values the builds of positions read are left to them.
        EXPECT_EQ(Value("ManifestKey"), "(absent)");
    }
}

TEST_F(ManifestRecordTest, AValueThatDoesNotReadRefusesEveryManifest) {
    const std::string signer = Fingerprint(TestKey::A) + " " + Stamp(kNow - 2 * kDay);
    const std::string sz = std::string(1, '\0');
    const struct {
        const char* what;
        const char* name;
        std::string data;
        uint32_t type;
    } cases[] = {
        {"signer of another type", "ManifestSigner", signer + sz, REG_BINARY},
        {"signer without its NUL", "ManifestSigner", signer, REG_SZ},
        {"signer without its ISSUED", "ManifestSigner", Fingerprint(TestKey::A) + sz, REG_SZ},
        {"signer in upper case", "ManifestSigner", Upper(signer) + sz, REG_SZ},
        {"signer with two blanks", "ManifestSigner",
         Fingerprint(TestKey::A) + "  " + Stamp(kNow) + sz, REG_SZ},
        {"signer's ISSUED not a time", "ManifestSigner",
         Fingerprint(TestKey::A) + " 2027-01-32T00:00:00Z" + sz, REG_SZ},
        {"retired of another type", "ManifestRetired", std::string("\x01\0\0\0", 4), REG_DWORD},
        {"retired with a trailing blank", "ManifestRetired", Fingerprint(TestKey::B) + " " + sz, REG_SZ},
        {"retired not a fingerprint", "ManifestRetired", "b" + sz, REG_SZ},
        {"retired longer than any record", "ManifestRetired",
         std::string(70000, 'x') + sz, REG_SZ},
        {"key position as text", "ManifestKey", "2" + sz, REG_SZ},
        {"key position of 8 bytes", "ManifestKey", std::string("\x02\0\0\0\0\0\0\0", 8), REG_BINARY},
        {"key position 0", "ManifestKey", std::string(4, '\0'), REG_DWORD},
        {"key position of 8 bytes as a DWORD", "ManifestKey", std::string("\x02\0\0\0\0\0\0\0", 8),
         REG_DWORD},
        {"issued of 80 bytes", "ManifestIssued", std::string(79, '2') + sz, REG_SZ},
        {"issued of another type", "ManifestIssued", Stamp(kNow - kDay) + sz, REG_BINARY},
        {"issued not a time", "ManifestIssued", "yesterday" + sz, REG_SZ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        fake.SetMachineValue(kProgramKey, c.name, c.data, c.type);
        // Even a key that the record could never have retired.
        Run({{TestKey::A, TestKey::B}, TestKey::B, kNow,
             std::string("매니페스트 기록 읽기 실패: ") + c.name});
    }
}

TEST_F(ManifestRecordTest, TheRecordOfPositionsIsAFloorUntilReplaced) {
    ScopedTrustedKey build(std::vector<std::string>{TestPublicKey(TestKey::A), TestPublicKey(TestKey::B)});
    const std::string legacyIssued = Stamp(kNow - kDay) + '\0';
    // Sets a ManifestKey position and a ManifestIssued, with no ManifestSigner present yet.
    fake.SetMachineValue(kProgramKey, "ManifestKey", std::string("\x02\0\0\0", 4), REG_DWORD);
    fake.SetMachineValue(kProgramKey, "ManifestIssued", legacyIssued);
    // A position names no key: any key is held to the ISSUED it was recorded with.
    for (TestKey key : {TestKey::A, TestKey::B}) {
        // Both keys are refused one second before the recorded ISSUED.
        ExpectRefused(By(key, kNow - kDay - 1), "이전 매니페스트 거부: " + Stamp(kNow - kDay - 1) +
                                                    " (기록: " + Stamp(kNow - kDay) + ")");
    }
    EXPECT_EQ(Load(By(TestKey::A, kNow - kDay)), LOAD_SERVER_INFO_OK);
    // Taking A writes the signer record beside the position values.
    EXPECT_EQ(Value("ManifestSigner"), Fingerprint(TestKey::A) + " " + Stamp(kNow - kDay) + '\0');
    // Replaced: an older ISSUED of a later key is taken.
    EXPECT_EQ(Load(By(TestKey::B, kNow - 5 * kDay)), LOAD_SERVER_INFO_OK);
    // The position values are kept exactly as they were.
    EXPECT_EQ(Value("ManifestKey"), std::string("\x02\0\0\0", 4));
    EXPECT_EQ(Value("ManifestIssued"), legacyIssued);
}

TEST_F(ManifestRecordTest, AWriteNeverLowersWhatIsRecorded) {
    const std::string a = Fingerprint(TestKey::A), b = Fingerprint(TestKey::B),
                      c = Fingerprint(TestKey::C);
    const std::string t1 = Stamp(kNow - 2 * kDay), t2 = Stamp(kNow - kDay);
    const struct {
        const char* what;
        std::string signer, retired;  // stored before; empty retired: absent
        ManifestRecord next;
        std::string storedSigner, storedRetired;
    } cases[] = {
        {"the same key, an earlier ISSUED", a + " " + t2, "", {a, t1, kNow - 2 * kDay, {}},
         a + " " + t2, "(absent)"},
        {"the same key, a later ISSUED", a + " " + t1, "", {a, t2, kNow - kDay, {}}, a + " " + t2,
         "(absent)"},
        {"fewer retired keys", b + " " + t1, a + " " + c, {b, t2, kNow - kDay, {a}}, b + " " + t2,
         a + " " + c},
        {"a key retired meanwhile", c + " " + t1, a + " " + b, {b, t2, kNow - kDay, {a}},
         c + " " + t1, a + " " + b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        fake.SetMachineValue(kProgramKey, "ManifestSigner", c.signer + '\0');
        if (!c.retired.empty()) fake.SetMachineValue(kProgramKey, "ManifestRetired", c.retired + '\0');
        WriteManifestRecord(c.next);
        EXPECT_EQ(Value("ManifestSigner"), c.storedSigner + '\0');
        EXPECT_EQ(Value("ManifestRetired"),
                  c.storedRetired == "(absent)" ? c.storedRetired : c.storedRetired + '\0');
    }
}

TEST_F(ManifestRecordTest, AFailedWriteIsTracedAndTheRunGoesOn) {
    ScopedTrustedKey build(TestPublicKey(TestKey::A));
    // Every registry write fails in the fake; the load still succeeds and traces the failure with
    // its code.
    fake.failSetValue = true;
    EXPECT_EQ(Load(By(TestKey::A, kNow - kDay)), LOAD_SERVER_INFO_OK);
    const std::vector<std::string> traces = fake.Traces();
    EXPECT_NE(std::find(traces.begin(), traces.end(), "매니페스트 기록 실패: 5"), traces.end());
}

// Decoders differ in what they let by (CryptoAPI's is not OpenSSL's), so the
// form is held to before either sees it.
TEST(StrictBase64Test, OnlyWholePaddedGroupsOfTheStandardAlphabet) {
    const struct {
        const char* text;
        bool strict;
    } cases[] = {
        {"QUJD", true},      {"QUI=", true},    {"QQ==", true},    {"QUJDRA==", true},
        {"", false},         {"QUJDR", false},  {"QUI", false},    {"QQ=", false},
        {"Q===", false},     {"QU=D", false},   {"QUJD\r\n", false}, {"QU JD", false},
        {"QU-_", false},     {"QUJD====", false},
    };
    // Text is accepted only in groups of four letters from A-Z, a-z, 0-9, + and /, with at most
    // two '=' and only at the end of the last group. Empty text, a partial group, blanks, line
    // ends, the URL-safe letters and a group made wholly of padding are refused.
    for (const auto& c : cases) EXPECT_EQ(IsStrictBase64(c.text), c.strict) << c.text;
}

class UnsignedBuildTest : public SignedManifestTest {
protected:
    // Runs after the fixture has trusted key A and leaves the build with no trusted keys, so Load
    // requests the legacy manifest.
    UnsignedBuildTest() { g_trustedKeys.clear(); }
};

TEST_F(UnsignedBuildTest, ReadsOldAndNewEntriesAlike) {
    EXPECT_EQ(Load(Body(Entry(0, "") + Entry(1, Published()))), LOAD_SERVER_INFO_OK);
    // A row without statements has an empty digest and a size of -1.
    EXPECT_EQ(g_FileInfo[0].strSha256, "");
    EXPECT_EQ(g_FileInfo[0].nSize, -1);
    EXPECT_EQ(g_FileInfo[1].strSha256, kSha);
    EXPECT_EQ(g_FileInfo[1].nSize, 10);
}

// The program without a key has no digest it can trust for a copy.
TEST_F(UnsignedBuildTest, NeverReadsPackedCopies) {
    // Neither a valid PACKED nor an unclosed one with a blank in its URL is read, and neither
    // refuses the load.
    for (const std::string& packed : {Packed(kGood), std::string("<PACKED><URL>a b</URL>")}) {
        EXPECT_EQ(Load(Body(Entry(0, Published() + packed), "1")), LOAD_SERVER_INFO_OK);
        EXPECT_EQ(g_FileInfo[0].packed.url, "");
        EXPECT_EQ(g_FileInfo[0].strURL, "f0.dll");
    }
}

TEST_F(UnsignedBuildTest, FetchesTheLegacyManifestWithinItsLimitAndRecordsNothing) {
    const std::string body = Body(Entry(0, ""), "1");
    for (size_t total : {size_t{8095}, size_t{8096}}) {
        SCOPED_TRACE(total);
        std::string reply = body;
        // Blanks before the XML declaration make the reply exactly total bytes; 8095 bytes load
        // and 8096 are refused.
        reply.insert(0, total - body.size(), ' ');
        EXPECT_EQ(Load(reply), total == 8095 ? LOAD_SERVER_INFO_OK : LOAD_SERVER_INFO_FAILED);
        ASSERT_EQ(fake.requests.size(), 1u);
        EXPECT_EQ(fake.requests[0].url, kVista);
    }
    // The unsigned path writes none of the record values.
    for (const char* name : {"ManifestSigner", "ManifestRetired", "ManifestKey", "ManifestIssued"})
        EXPECT_EQ(fake.registry[kProgramKey].count(name), 0u) << name;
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
