// What update mode fetches when the manifest states the published bytes, and
// how seldom it reads the installed copies to tell.
#include "install/CheckFiles.h"
#include "install/InstalledBytes.h"

#include "platform/Format.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

const std::string kPath = kSystem + "\\a.dat";
const std::string kPublished = "published bytes";

class InstalledBytesTest : public ProgramTest {
protected:
    // One row for a.dat, published as kPublished at version text, in mode.
    void Check(const std::string& mode, const std::string& version, bool statements = true) {
        FileInfo& row = g_FileInfo[0];
        row.strName = "a.dat";
        row.strVersion = version;
        row.strDestDir = "11";
        row.strSha256 = statements ? Sha256Hex(kPublished) : "";
        row.nSize = statements ? static_cast<int64_t>(kPublished.size()) : -1;
        dialog.m_nFileCount = 1;
        dialog.m_strType = mode;
        fake.reads.clear();
        fake.debugLines.clear();
        CheckFiles(&dialog);
    }
    std::string& Record() { return fake.registry[kVerifiedFilesKey][kPath]; }
    std::string RecordOf(const std::string& data, uint64_t time, const std::string& sha) {
        return Format("%llu %llu %s", static_cast<unsigned long long>(data.size()),
                      static_cast<unsigned long long>(time), sha.c_str()) +
               std::string(1, '\0');
    }
    bool Traced(const std::string& line) {
        const std::vector<std::string> traces = fake.Traces();
        return std::find(traces.begin(), traces.end(), line) != traces.end();
    }
};

TEST_F(InstalledBytesTest, UpdateFetchesWhatDiffersInVersionOrBytes) {
    const std::string sameSize(kPublished.size(), 'x');
    const struct {
        const char* what;
        std::optional<std::string> installed;  // nothing: missing
        std::string version;                   // the manifest's; the file reads "1, 0, 0, 0"
        bool statements;
        int need;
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.files.erase(kPath);
        fake.registry.erase(kVerifiedFilesKey);
        if (c.installed) fake.AddFile(kPath, *c.installed);
        Check("update", c.version, c.statements);
        EXPECT_EQ(g_FileInfo[0].nNeedUpdate, c.need);
        EXPECT_EQ(fake.reads[kPath], c.reads);
        // Only a fetch for bytes alone is named as such.
        const bool bytesAlone = c.need == 1 && c.installed && c.version == "1, 0, 0, 0";
        EXPECT_EQ(Traced("파일 내용 변경: a.dat"), bytesAlone);
    }
}

TEST_F(InstalledBytesTest, TheRecordSparesTheReadOnlyWhileItFitsTheFile) {
    fake.AddFile(kPath, kPublished);
    const uint64_t time = fake.writeTimes[kPath];
    const std::string other = Sha256Hex("other");
    const struct {
        const char* what;
        std::string record;
        int reads;
    } cases[] = {
        {"matching", RecordOf(kPublished, time, Sha256Hex(kPublished)), 0},
        {"another size", RecordOf(kPublished + "!", time, Sha256Hex(kPublished)), 1},
        {"another time", RecordOf(kPublished, time + 1, Sha256Hex(kPublished)), 1},
        {"another digest", RecordOf(kPublished, time, other), 1},
        {"unreadable", "15 " + std::to_string(time) + " not-a-digest", 1},
        {"cut short", "15 " + std::to_string(time), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Record() = c.record;
        Check("update", "1, 0, 0, 0");
        EXPECT_EQ(g_FileInfo[0].nNeedUpdate, 0);
        EXPECT_EQ(fake.reads[kPath], c.reads);
        // A read that matched leaves a record that spares the next one.
        EXPECT_EQ(Record(), RecordOf(kPublished, time, Sha256Hex(kPublished)));
    }
}

TEST_F(InstalledBytesTest, AFileChangedAfterItsRecordIsReadAndFetched) {
    fake.AddFile(kPath, kPublished);
    Check("update", "1, 0, 0, 0");
    ASSERT_EQ(g_FileInfo[0].nNeedUpdate, 0);
    // Other bytes of the same size: a copy leaves another last-write time.
    fake.AddFile(kPath, std::string(kPublished.size(), 'x'));
    Check("update", "1, 0, 0, 0");
    EXPECT_EQ(g_FileInfo[0].nNeedUpdate, 1);
    EXPECT_EQ(fake.reads[kPath], 1);
}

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
    RememberVerifiedFile(kPath, kPath + "_new", Sha256Hex(kPublished));
    EXPECT_EQ(Record(), RecordOf(kPublished, fake.writeTimes[kPath + "_new"], Sha256Hex(kPublished)));
}

}  // namespace
}  // namespace qv::test
