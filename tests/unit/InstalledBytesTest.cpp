// What update mode fetches when the manifest states the published bytes, and
// how seldom it reads the installed copies to tell.
#include "install/CheckFiles.h"
#include "install/InstalledBytes.h"

#include <functional>

#include "platform/Format.h"
#include "platform/WinDefs.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

// Key of the one installed file: the fake's files, reads, write times and stored records are all
// looked up under it.
const std::string kPath = kSystem + "\\a.dat";
// Its 15 bytes are what the manifest publishes. Check puts their digest and length into the row,
// which is why the "cut short" record below also starts with 15.
const std::string kPublished = "published bytes";

// Each test drives CheckFiles through Check and then inspects the fake: reads[kPath] counts reads
// of the installed bytes, and the registry holds the record that can spare such a read.
class InstalledBytesTest : public ProgramTest {
protected:
    // One row for a.dat, published as kPublished at version text, in mode.
    void Check(const std::string& mode, const std::string& version, bool statements = true) {
        FileInfo& row = g_FileInfo[0];
        row.strName = "a.dat";
        row.strVersion = version;
        row.strDestDir = "11";
        // With statements false the row carries an empty digest and size -1, so the manifest
        // states no bytes; the first test shows that this alone leaves other bytes unread and
        // unfetched.
        row.strSha256 = statements ? Sha256Hex(kPublished) : "";
        row.nSize = statements ? static_cast<int64_t>(kPublished.size()) : -1;
        dialog.m_nFileCount = 1;
        dialog.m_strType = mode;
        // Reads and traces are cleared but the registry is not, so a record written by one Check
        // still spares the read in the next; the changed-file test relies on that.
        fake.reads.clear();
        fake.debugLines.clear();
        CheckFiles(&dialog);
    }
    // The stored record for kPath under kVerifiedFilesKey, compared byte for byte with what
    // RecordOf builds.
    std::string& Record() { return fake.registry[kVerifiedFilesKey][kPath]; }
    // The record of the file now at path, as the program writes it, with
    // change applied to its stamp first.
    std::string RecordOf(const std::string& path, const std::string& sha,
                         const std::function<void(FileStamp&)>& change = nullptr) {
        // The file must already be in the fake, since the returned stamp is dereferenced
        // unchecked.
        FileStamp stamp = *fake.QueryFileStamp(path);
        // Altering one field lets a case build a record that differs from the file in that field
        // alone.
        if (change) change(stamp);
        // Five decimal numbers and the digest, separated by single blanks and closed by one NUL.
        // The second test shows that any other spelling of the same values is not accepted: no
        // NUL, an upper-case digest, a leading blank or a leading zero.
        return Format("%llu %llu %llu %lu %llu %s", static_cast<unsigned long long>(stamp.size),
                      static_cast<unsigned long long>(stamp.lastWrite),
                      static_cast<unsigned long long>(stamp.changeTime),
                      static_cast<unsigned long>(stamp.volumeSerial),
                      static_cast<unsigned long long>(stamp.fileIndex), sha.c_str()) +
               std::string(1, '\0');
    }
    static std::string Upper(std::string text) {
        // The cast through unsigned char keeps std::toupper defined for bytes above 0x7F.
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }
    // True only when some trace equals line exactly.
    bool Traced(const std::string& line) {
        const std::vector<std::string> traces = fake.Traces();
        return std::find(traces.begin(), traces.end(), line) != traces.end();
    }
};

TEST_F(InstalledBytesTest, UpdateFetchesWhatDiffersInVersionOrBytes) {
    // Fifteen 'x' bytes, the size of kPublished, so only the digest tells them apart and a read is
    // needed; with one byte more, the size alone decides and nothing is read.
    const std::string sameSize(kPublished.size(), 'x');
    const struct {
        const char* what;
        std::optional<std::string> installed;  // nothing: missing
        std::string version;                   // the manifest's; the file reads "1, 0, 0, 0"
        bool statements;
        // Expected nNeedUpdate, 1 meaning the file is fetched.
        int need;
        // Expected reads of the installed bytes; only the same version, the same size and a stated
        // digest lead to one.
        int reads;
    } cases[] = {
        {"same version, same bytes", kPublished, "1, 0, 0, 0", true, 0, 1},
        {"same version, other bytes of the same size", sameSize, "1, 0, 0, 0", true, 1, 1},
        {"same version, other size", kPublished + "!", "1, 0, 0, 0", true, 1, 0},
        {"other version", kPublished, "2, 0, 0, 0", true, 1, 0},
        {"version 0, other bytes", sameSize, "0", true, 0, 0},
        {"missing", std::nullopt, "1, 0, 0, 0", true, 1, 0},
        {"no digest in the manifest", sameSize, "1, 0, 0, 0", false, 0, 0},
    };
    // A row with version "0" or without a stated digest is neither read nor fetched, whatever its
    // bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.files.erase(kPath);
        // Erasing the record keeps a read in one case from sparing the read in the next.
        fake.registry.erase(kVerifiedFilesKey);
        if (c.installed) fake.AddFile(kPath, *c.installed);
        Check("update", c.version, c.statements);
        EXPECT_EQ(g_FileInfo[0].nNeedUpdate, c.need);
        EXPECT_EQ(fake.reads[kPath], c.reads);
        // Only a fetch for bytes alone is named as such.
        const bool bytesAlone = c.need == 1 && c.installed && c.version == "1, 0, 0, 0";
        // bytesAlone holds for the two same-version cases with other bytes, same size or not, and
        // not for another version or a missing file.
        EXPECT_EQ(Traced("파일 내용 변경: a.dat"), bytesAlone);
    }
}

TEST_F(InstalledBytesTest, TheRecordSparesTheReadOnlyWhileItFitsTheFile) {
    fake.AddFile(kPath, kPublished);
    const std::string sha = Sha256Hex(kPublished);
    // The record the program itself writes for the file as it stands; every case but this one
    // should cost a read.
    const std::string matching = RecordOf(kPath, sha);
    // The same text without the closing NUL, the base for the altered spellings below.
    const std::string text = matching.substr(0, matching.size() - 1);
    // The file's last-write time, used to build the earlier three-field form.
    const uint64_t time = fake.writeTimes[kPath];
    const struct {
        const char* what;
        std::string record;
        // Registry value type the record is stored with; REG_BINARY and type 2 are refused even
        // with matching text.
        uint32_t type;
        int reads;
    } cases[] = {
        {"matching", matching, REG_SZ, 0},
        {"another size", RecordOf(kPath, sha, [](FileStamp& s) { ++s.size; }), REG_SZ, 1},
        {"another last-write time", RecordOf(kPath, sha, [](FileStamp& s) { ++s.lastWrite; }), REG_SZ, 1},
        {"another change time", RecordOf(kPath, sha, [](FileStamp& s) { ++s.changeTime; }), REG_SZ, 1},
        {"another file index", RecordOf(kPath, sha, [](FileStamp& s) { ++s.fileIndex; }), REG_SZ, 1},
        {"another volume", RecordOf(kPath, sha, [](FileStamp& s) { ++s.volumeSerial; }), REG_SZ, 1},
        {"another digest", RecordOf(kPath, Sha256Hex("other")), REG_SZ, 1},
        {"the right text as REG_BINARY", matching, REG_BINARY, 1},
        {"the right text as REG_EXPAND_SZ", matching, 2, 1},
        {"without its NUL", text, REG_SZ, 1},
        {"digest in upper case", Upper(text) + '\0', REG_SZ, 1},
        {"a blank more", " " + matching, REG_SZ, 1},
        {"a number with a leading zero", "0" + matching, REG_SZ, 1},
        {"the earlier form: size, time, digest",
         Format("%zu %llu %s", kPublished.size(), static_cast<unsigned long long>(time), sha.c_str()) +
             '\0',
         REG_SZ, 1},
        {"cut short", "15 " + std::to_string(time) + '\0', REG_SZ, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the previous case's record, including the one rewritten after that
        // case's read.
        fake.SetMachineValue(kVerifiedFilesKey, kPath, c.record, c.type);
        Check("update", "1, 0, 0, 0");
        // The installed bytes equal the published ones in every case, so a read always confirms
        // them and nothing is fetched.
        EXPECT_EQ(g_FileInfo[0].nNeedUpdate, 0);
        EXPECT_EQ(fake.reads[kPath], c.reads);
        // A read that matched leaves a record that spares the next one.
        EXPECT_EQ(Record(), matching);
    }
}

// Each case first lets a read write a matching record, then changes the file so the record no
// longer fits, and expects a read that finds the other bytes.
TEST_F(InstalledBytesTest, AFileChangedAfterItsRecordIsReadAndFetched) {
    const std::string other(kPublished.size(), 'x');
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"other bytes of the same size", [&] { fake.AddFile(kPath, other); }},
        // Times can be set back; the index is the file's own.
        {"another file put in its place, both its times set back",
         [&] {
             // Both times are saved before the old file goes, so they can be restored on the
             // replacement.
             const uint64_t time = fake.writeTimes[kPath], change = fake.changeTimes[kPath];
             fake.files.erase(kPath);
             // With the index erased as well, the replacement is a different file; since its size
             // and both times equal the old ones, the file index is what is left to differ.
             fake.fileIndexes.erase(kPath);
             fake.AddFile(kPath, other);
             fake.writeTimes[kPath] = time;
             fake.changeTimes[kPath] = change;
         }},
        {"written in place, its last-write time put back",
         [&] {
             // Only the write time is put back, so the change time still differs.
             const uint64_t time = fake.writeTimes[kPath];
             fake.AddFile(kPath, other);
             fake.writeTimes[kPath] = time;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.files.erase(kPath);
        fake.registry.erase(kVerifiedFilesKey);
        fake.AddFile(kPath, kPublished);
        Check("update", "1, 0, 0, 0");
        // ASSERT ends the case if no fitting record was made, since the second check would then
        // prove nothing.
        ASSERT_EQ(g_FileInfo[0].nNeedUpdate, 0);
        c.change();
        Check("update", "1, 0, 0, 0");
        EXPECT_EQ(g_FileInfo[0].nNeedUpdate, 1);
        // One read: the second Check cleared the count, and the record did not spare it.
        EXPECT_EQ(fake.reads[kPath], 1);
    }
}

// Neither mode reads the installed bytes, so a same-size file with other bytes is kept.
TEST_F(InstalledBytesTest, SetupAndManualReadNothing) {
    for (const char* mode : {"setup", "manual"}) {
        SCOPED_TRACE(mode);
        fake.files.erase(kPath);
        fake.AddFile(kPath, std::string(kPublished.size(), 'x'));
        Check(mode, "1, 0, 0, 0");
        EXPECT_EQ(g_FileInfo[0].nNeedUpdate, 0);
        EXPECT_EQ(fake.reads[kPath], 0);
    }
}

TEST_F(InstalledBytesTest, AFetchedFileIsRecordedUnderItsOwnPath) {
    // Staged beside the installed copy: the restart's rename keeps its size and time.
    fake.AddFile(kPath + "_new", kPublished);
    // The record is built from the staged file's stamp but stored under kPath, where the next
    // check looks it up.
    RememberVerifiedFile(kPath, kPath + "_new", Sha256Hex(kPublished));
    EXPECT_EQ(Record(), RecordOf(kPath + "_new", Sha256Hex(kPublished)));
}

}  // namespace
}  // namespace qv::test
