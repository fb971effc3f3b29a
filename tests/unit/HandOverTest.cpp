// The hand-over between the user-interface thread and the worker, and the
// fake's part in keeping tests honest about it.
#include "app/QVKestrionv4SetupDlg.h"
#include "system/DebugLog.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

class HandOverTest : public ProgramTest {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HandOverTest, WorkerReachesTheWindowOnTheUserInterfaceThread) {
    dialog.UpdateData(false);
    window.labelHistory.clear();
    uint32_t workerThread = 0;
    ASSERT_TRUE(dialog.StartWorker([&] {
        workerThread = fake.CurrentThreadId();
        dialog.ShowFileName("a.dll");
        dialog.ReportProgress(1);
        dialog.ReportComplete();
        return 0u;
    }));
    EXPECT_FALSE(dialog.CanClose());
    EXPECT_EQ(fake.RunThread(), std::nullopt);
    EXPECT_NE(workerThread, fake.CurrentThreadId());
    EXPECT_EQ(window.labelHistory, std::vector<std::string>{"a.dll"});
    EXPECT_EQ(window.windowMessages,
              (std::vector<std::pair<unsigned, uintptr_t>>{{WM_SETUP_PROGRESS, 1},
                                                           {WM_SETUP_COMPLETE, 0}}));
}

TEST_F(HandOverTest, DebugBuildsStopAThreadThatTouchesWhatItDoesNotOwn) {
    // After the hand-over the label is the worker's.
    EXPECT_DEATH(
        {
            // A worker that did not start would not die here, and fail the test.
            if (dialog.StartWorker([] { return 0u; })) {
                fake.RunThread();
                dialog.ShowFileName("x");
            }
        },
        "ShowFileName: called on thread");
    // The dialog's own procedure runs only on the user-interface thread.
    EXPECT_DEATH(
        {
            if (dialog.StartWorker([&] {
                    return static_cast<unsigned>(dialog.WindowProc(WM_SETUP_COMPLETE, 0, 0));
                }))
                fake.RunThread();
        },
        "WindowProc: called on thread");
}

TEST_F(HandOverTest, ProgramThatGoesOnAfterEndingTheProcessStopsTheTest) {
    EXPECT_DEATH(
        {
            try {
                ExitProgram(0);
            } catch (...) {
            }
            WriteDebugLog("still here");
        },
        "after it had ended the process");
}

}  // namespace
}  // namespace qv::test
