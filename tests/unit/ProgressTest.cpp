// The progress bar: the release's bytes as they arrive when every row gives
// its SIZE, the files handled otherwise.
#include <climits>

#include "install/ReleaseProgress.h"
#include "install/RuntimeMonitor.h"
#include "platform/Format.h"
#include "tests/fakes/TestKeys.h"
#include "tests/fakes/TestManifestKey.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

const std::string kApp = "C:\\Down\\QVKestrionv4Setup.exe";

// One file row of the manifest that Setup serves: its body is size bytes long, and sized decides
// whether the row carries SHA256 and SIZE.
struct Row {
    std::string name;
    size_t size;
    bool sized;  // the manifest gives its SIZE
};

class ProgressTest : public ProgramTest {
protected:
    void SetUp() override {
        fake.CreateMachineKey(kRuntimeUninstallKey);
        fake.AddFile(kBrowser, "browser");
    }

    // A setup of rows, run to its end; the bar's events in order. A signed
    // build reads a signed manifest, which states every row's SIZE.
    std::vector<std::string> Setup(const std::vector<Row>& rows) {
        std::string entries;
        for (size_t i = 0; i < rows.size(); ++i) {
            // Row i's body is size copies of one letter, 'a' for row 0 and 'b' for row 1, so every
            // file has its own bytes and digest.
            const std::string body(rows[i].size, static_cast<char>('a' + i));
            fake.SetReply(Url("/Kestrion/" + rows[i].name), Reply(body));
            // NAME doubles as URL, so the program asks for /Kestrion/ plus the name, which is the
            // address the reply was just set for.
            entries += Format("<FILE%u><NAME>%s</NAME><VERSION>0</VERSION><URL>%s</URL>"
                              "<DESTDIR>11</DESTDIR><EXCUTE>0</EXCUTE>",
                              static_cast<unsigned>(i), rows[i].name.c_str(), rows[i].name.c_str());
            if (rows[i].sized)
                entries += Format("<SHA256>%s</SHA256><SIZE>%u</SIZE>", Sha256Hex(body).c_str(),
                                  static_cast<unsigned>(rows[i].size));
            entries += Format("</FILE%u>\r\n", static_cast<unsigned>(i));
        }
        // The fake clock sits one hour after ISSUED and before EXPIRES, so the signed manifest is
        // current. The signature covers body exactly, that is everything before the SIGNATURE tag.
        if (signedBuild) {
            fake.unixTime = 1800000000;  // 2027-01-15T08:00:00Z
            const std::string body =
                "<UPDATE>\r\n<FILECOUNT>" + std::to_string(rows.size()) +
                "</FILECOUNT>\r\n<MANIFEST>Kestrionv4vista.signed.ini</MANIFEST>"
                "<ISSUED>2027-01-15T07:00:00Z</ISSUED>\r\n<EXPIRES>2027-03-01T00:00:00Z</EXPIRES>\r\n" +
                entries + "</UPDATE>\r\n";
            fake.SetReply(Url("/Kestrion/Kestrionv4vista.signed.ini"),
                          Reply(body + "<SIGNATURE>" + EncodeBase64(SignWithTestKey(TestKey::A, body)) +
                                "</SIGNATURE>\r\n"));
        } else {
            fake.SetReply(Url("/Kestrion/Kestrionv4vista.ini"),
                          Reply("<UPDATE><FILECOUNT>" + std::to_string(rows.size()) +
                                "</FILECOUNT>" + entries + "</UPDATE>"));
        }
        fake.arguments = {kApp, "setup", "http://portal.example/"};
        window.boxAnswers = {IDYES, IDYES};
        // Starting the dialog must not end the program; the fake's thread then runs the setup to
        // its end and returns 0.
        EXPECT_EQ(ExitCodeOf([&] { dialog.OnInitDialog(); }), std::nullopt);
        EXPECT_EQ(fake.RunThread(), 0);
        std::vector<std::string> bar;
        // Only events that set, move or label the bar are kept. A bare "label:" is dropped, so the
        // list reads as a file label followed by its positions.
        for (const std::string& e : fake.events)
            if (e.rfind("range", 0) == 0 || e.rfind("pos:", 0) == 0 ||
                (e.rfind("label:", 0) == 0 && e != "label:"))
                bar.push_back(e);
        return bar;
    }

    bool signedBuild = true;
    std::optional<ScopedTrustedKey> key{std::in_place, TestPublicKey(TestKey::A)};
};

std::vector<uint64_t> Positions(const std::vector<std::string>& bar, size_t from, size_t to) {
    std::vector<uint64_t> positions;
    for (size_t i = from; i < to; ++i)
        if (bar[i].rfind("pos:", 0) == 0) positions.push_back(std::stoull(bar[i].substr(4)));
    return positions;
}

TEST_F(ProgressTest, BarCountsTheReleasesBytesAsTheyArrive) {
    // Sizes of 3145728, 100 and 1048581 bytes give a total of 4194409, which fits the bar's int,
    // so the range is set in bytes.
    const size_t big = 3 * 1024 * 1024, small = 100, last = 1024 * 1024 + 5;
    const std::vector<std::string> bar =
        Setup({{"a.dll", big, true}, {"b.dll", small, true}, {"c.dat", last, true}});
    const uint64_t total = big + small + last;
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar[0], "range32:" + std::to_string(total));
    EXPECT_EQ(window.progressRange32, std::make_pair(0, static_cast<int>(total)));

    const auto at = [&](const std::string& e) {
        return static_cast<size_t>(std::find(bar.begin(), bar.end(), e) - bar.begin());
    };
    const size_t a = at("label:a.dll"), b = at("label:b.dll"), c = at("label:c.dat");
    ASSERT_LT(c, bar.size());
    // Within the large file the bar moves, by at least a hundredth each
    // time; the file handled puts it at the file's end.
    const std::vector<uint64_t> inA = Positions(bar, a, b);
    ASSERT_GE(inA.size(), 10u);
    EXPECT_EQ(inA.back(), big);
    // The last step, to the file's end, is left out: the file handled may move the bar by less
    // than a hundredth.
    for (size_t i = 1; i + 1 < inA.size(); ++i) EXPECT_GE(inA[i] - inA[i - 1], total / 100);
    // b.dll's 100 bytes are under a hundredth of 4194409, so only its handled position shows:
    // 3145728 + 100 = 3145828.
    EXPECT_EQ(Positions(bar, b, c), std::vector<uint64_t>{big + small});
    const std::vector<uint64_t> all = Positions(bar, 0, bar.size());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // Hundredth steps number at most 100; the bound adds one position per file and one more.
    EXPECT_LE(all.size(), 100u + 3u + 1u);
    EXPECT_EQ(all.back(), total);  // complete
    EXPECT_EQ(window.progressPos, static_cast<int>(total));
}

TEST_F(ProgressTest, ProgramWithoutKeyCountsFilesWhateverItsManifestStates) {
    // The trusted key goes and the plain manifest is served; its rows still state SIZE, yet the
    // bar counts files.
    key.reset();
    signedBuild = false;
    const std::vector<std::string> bar =
        Setup({{"a.dll", 3 * 1024 * 1024, true}, {"b.dll", 100, true}, {"c.dat", 10, true}});
    // Three files give a range event of 3 << 16 = 196608, with positions 0 to 3 following the
    // labels.
    EXPECT_EQ(bar, (std::vector<std::string>{"range:" + std::to_string(3u << 16), "label:a.dll",
                                             "pos:0", "label:b.dll", "pos:1", "label:c.dat",
                                             "pos:2", "pos:3"}));
    EXPECT_FALSE(window.progressRange32);
}

TEST_F(ProgressTest, RowWithoutSizeCountsFiles) {
    g_FileInfo[0].nSize = 5;
    // -1 leaves row 1 without a size; that one row turns the whole release to file counting,
    // though row 0 has a size.
    g_FileInfo[1].nSize = -1;
    ReleaseProgress progress(2);
    EXPECT_FALSE(progress.ByBytes());
    EXPECT_EQ(progress.Range(), 2);
    EXPECT_EQ(progress.During(0, 5), std::nullopt);
    EXPECT_EQ(progress.Handled(1), 1);
}

TEST_F(ProgressTest, ReleaseLargerThanTheBarsIntIsScaled) {
    const int64_t gib = int64_t{1} << 30;
    // 3 GiB + 2 GiB = 5368709120 bytes exceeds INT_MAX. A shift by one still gives 2684354560,
    // which is too large, so the expected scale is a shift by two: 1342177280.
    g_FileInfo[0].nSize = 3 * gib;
    g_FileInfo[1].nSize = 2 * gib;
    ReleaseProgress progress(2);
    ASSERT_TRUE(progress.ByBytes());
    EXPECT_EQ(progress.Range(), static_cast<int>((5 * gib) >> 2));
    // One GiB into row 0 shows as 1073741824 >> 2 = 268435456; one byte more scales to that same
    // value.
    EXPECT_EQ(progress.During(0, gib), std::optional<int>(static_cast<int>(gib >> 2)));
    EXPECT_EQ(progress.During(0, gib + 1), std::nullopt);  // too little to show
    // Handled(0) puts the bar at row 0's scaled end, 805306368; Handled(1), the last row, puts it
    // at the full range.
    EXPECT_EQ(progress.Handled(0), static_cast<int>((3 * gib) >> 2));
    EXPECT_EQ(progress.Handled(1), progress.Range());
    EXPECT_LE(progress.Range(), INT_MAX);
}

}  // namespace
}  // namespace qv::test
