/*
 * Drives the setup dialog against the window that ProgramTest provides and checks what reaches
 * that window: the label text in both directions of UpdateData, the progress bar messages caused
 * by the worker's private messages and by SetRange, and the system menu entry and icons that
 * OnInitDialog sets up. The window records item messages, menu entries and window messages in
 * lists that each test clears or reads and compares with expected values.
 */
#include "app/QVKestrionv4SetupDlg.h"

#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

// The worker's messages are the window's interface: anything that drives the
// dialog from outside sends these numbers.
static_assert(WM_SETUP_PROGRESS == 0x0464 && WM_SETUP_COMPLETE == 0x0465);

class DialogTest : public ProgramTest {
protected:
    // UpdateData(false) copies the dialog's members out to the window; tests run it before sending
    // messages so that later checks see only their own effects.
    void FirstExchange() { dialog.UpdateData(false); }
    // Keeps only messages addressed to IDC_PROGRESS, so messages to other controls do not change
    // the counts checked below.
    std::vector<ItemMessage> ProgressMessages() const {
        std::vector<ItemMessage> messages;
        for (const ItemMessage& m : window.itemMessages)
            if (m.id == IDC_PROGRESS) messages.push_back(m);
        return messages;
    }
};

TEST_F(DialogTest, FirstExchangeEmptiesTheLabelAndLaterOnesShowTheFileName) {
    FirstExchange();
    EXPECT_EQ(window.texts[IDC_STATIC_FILENAME], "");
    dialog.m_strFileName = "a.dll";
    dialog.UpdateData(false);
    EXPECT_EQ(window.texts[IDC_STATIC_FILENAME], "a.dll");
}

TEST_F(DialogTest, ExchangeFromTheWindowTakesTheLabelText) {
    FirstExchange();
    dialog.m_strFileName = "a.dll";
    window.texts[IDC_STATIC_FILENAME] = "typed";
    dialog.UpdateData(true);
    EXPECT_EQ(dialog.m_strFileName, "typed");
}

// A progress message sets the position to wParam even past the file count, as 900 with a count of
// 0 shows; a complete message sets it to m_nFileCount whatever wParam is, so 7 with no files gives
// 0; any other private message sends nothing.
TEST_F(DialogTest, PrivateMessagesMoveTheBar) {
    const struct {
        const char* name;
        int fileCount;
        unsigned msg;
        uintptr_t wParam;
        std::optional<uintptr_t> pos;  // unset: the bar is left alone
    } cases[] = {
        {"progress", 70000, WM_SETUP_PROGRESS, 5, 5},
        {"progress past the count", 0, WM_SETUP_PROGRESS, 900, 900},
        {"complete", 70000, WM_SETUP_COMPLETE, 0, 70000},
        {"complete without files", 0, WM_SETUP_COMPLETE, 7, 0},
        {"other private message", 3, WM_USER + 102, 7, std::nullopt},
    };
    FirstExchange();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that only the messages caused by that case's own send are
        // counted.
        window.itemMessages.clear();
        dialog.m_nFileCount = c.fileCount;
        window.SendToWindow(c.msg, c.wParam, 0);
        if (!c.pos) {
            EXPECT_TRUE(window.itemMessages.empty());
            continue;
        }
        const std::vector<ItemMessage> messages = ProgressMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].msg, PBM_SETPOS);
        EXPECT_EQ(messages[0].wParam, *c.pos);
        EXPECT_EQ(messages[0].lParam, 0);
    }
}

TEST_F(DialogTest, RangeCarriesTheLowSixteenBitsOfTheCount) {
    FirstExchange();
    // The range goes out as PBM_SETRANGE with 0 in the low word and the count's low 16 bits in the
    // high word: 70000 & 0xFFFF is 4464, so lParam is 4464 << 16, and -2 puts 0xFFFE in the high
    // word.
    const std::pair<int, intptr_t> cases[] = {
        {0, 0}, {3, 3 << 16}, {127, 127 << 16}, {70000, (70000 & 0xFFFF) << 16}, {-2, 0xFFFEu << 16}};
    for (const auto& [count, lParam] : cases) {
        SCOPED_TRACE(count);
        window.itemMessages.clear();
        dialog.m_Progress.SetRange(0, count);
        ASSERT_EQ(window.itemMessages.size(), 1u);
        const ItemMessage sent = window.itemMessages[0];
        EXPECT_EQ(sent.id, IDC_PROGRESS);
        EXPECT_EQ(sent.msg, PBM_SETRANGE);
        EXPECT_EQ(sent.wParam, 0u);
        // Compared as 32-bit unsigned values, so a high word with its top bit set, as for -2,
        // matches whatever sign the stored lParam carries.
        EXPECT_EQ(static_cast<uint32_t>(sent.lParam), static_cast<uint32_t>(lParam));
    }
}

TEST_F(DialogTest, AboutEntryIsAddedToTheSystemMenu) {
    fake.arguments = {"setup.exe"};
    ExitCodeOf([&] { dialog.OnInitDialog(); });
    // Two entries are expected: first one with flags 0x0800, then the about entry with
    // IDM_ABOUTBOX and its resource text; the two WM_SETICON messages carry 1 and then 0 as
    // wParam, and the icon handle stays in m_hIcon.
    ASSERT_EQ(window.systemMenu.size(), 2u);
    EXPECT_EQ(window.systemMenu[0].flags, 0x0800u);
    EXPECT_EQ(window.systemMenu[1].flags, 0u);
    EXPECT_EQ(window.systemMenu[1].id, unsigned{IDM_ABOUTBOX});
    EXPECT_EQ(window.systemMenu[1].text, "QVKestrionv4Setup 정보(&A)...");
    ASSERT_GE(window.windowMessages.size(), 2u);
    EXPECT_EQ(window.windowMessages[0], std::make_pair(WM_SETICON, uintptr_t{1}));
    EXPECT_EQ(window.windowMessages[1], std::make_pair(WM_SETICON, uintptr_t{0}));
    EXPECT_EQ(dialog.m_hIcon, FakePlatform::AppIcon());
}

TEST_F(DialogTest, NoSystemMenuAddsNothing) {
    fake.arguments = {"setup.exe"};
    window.hasSystemMenu = false;
    ExitCodeOf([&] { dialog.OnInitDialog(); });
    EXPECT_TRUE(window.systemMenu.empty());
}

TEST_F(DialogTest, NoAboutTextAddsNothing) {
    fake.arguments = {"setup.exe"};
    // With the string table empty, OnInitDialog has no about text, and then it adds no menu entry
    // at all, not even the first one.
    fake.strings.clear();
    ExitCodeOf([&] { dialog.OnInitDialog(); });
    EXPECT_TRUE(window.systemMenu.empty());
}

}  // namespace
}  // namespace qv::test
