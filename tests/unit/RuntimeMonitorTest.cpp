/*
 * Drives WaitForRuntimeInstall against a fake clock and a fake process list to pin down its
 * polling schedule. Each test uses Script to set when the runtime's uninstall key appears and when
 * the package process leaves. It then checks the return value, the elapsed fake time, the trace
 * lines, the label history and how many process snapshots were taken. Together the traces show one
 * 2000 ms wait per round, process checks that begin only after the fifth wait, and one more wait
 * after the package is seen gone.
 */
#include "install/RuntimeMonitor.h"

#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

// This name is stored in both the runtime slot and the dialog; the traces name the runtime without
// its prefix.
const char kPackage[] = "ks_vcredist_x86.exe";

class RuntimeMonitorTest : public ProgramTest {
protected:
    void SetUp() override {
        g_FileInfo[RUNTIME_SLOT].strName = kPackage;
        dialog.m_strFileName = kPackage;
    }
    // The key shows up keyAtMs after the call; the package ends at endMs.
    void Script(std::optional<uint64_t> keyAtMs, std::optional<uint64_t> endMs) {
        // An end time of zero means the package has already ended, so it is never added.
        // explorer.exe keeps the snapshot non-empty when the package is missing.
        if (!endMs || *endMs > 0) fake.AddProcess(kPackage);
        fake.AddProcess("explorer.exe");
        // The hook runs with the fake time after each sleep, so a change takes effect at the first
        // wait whose end reaches the scheduled time. For example, a key scheduled at 7000 ms
        // appears at 8000 ms.
        fake.onSleep = [this, keyAtMs, endMs](uint64_t now) {
            if (keyAtMs && now >= *keyAtMs) fake.CreateMachineKey(kRuntimeUninstallKey);
            if (endMs && now >= *endMs)
                fake.processes.erase(std::remove_if(fake.processes.begin(), fake.processes.end(),
                                                    [](const FakeProcess& p) {
                                                        return p.exeFile == kPackage;
                                                    }),
                                     fake.processes.end());
        };
    }
    std::vector<std::string> Repeat(const std::string& line, int times) {
        return std::vector<std::string>(static_cast<size_t>(times), line);
    }
};

TEST_F(RuntimeMonitorTest, RuntimeAlreadyThereReturnsAtOnce) {
    fake.CreateMachineKey(kRuntimeUninstallKey);
    // The key is present before any wait, so the call returns 1 at time 0 with a single completion
    // trace and no label change.
    EXPECT_EQ(WaitForRuntimeInstall(&dialog), 1);
    EXPECT_EQ(fake.Traces(), std::vector<std::string>{"vcredist_x86.exe 설치 완료"});
    EXPECT_EQ(fake.nowMs, 0u);
    EXPECT_TRUE(window.labelHistory.empty());
}

TEST_F(RuntimeMonitorTest, KeyWithinFiveWaitsNeedsNoProcessCheck) {
    Script(7000, std::nullopt);
    EXPECT_EQ(WaitForRuntimeInstall(&dialog), 1);
    // The key set at 7000 is first seen after the fourth 2000 ms wait, at 8000 ms. Those four
    // waits each trace the in-progress line and take no snapshot.
    EXPECT_EQ(fake.nowMs, 8000u);
    EXPECT_EQ(fake.snapshots, 0);
    EXPECT_TRUE(window.labelHistory.empty());
    std::vector<std::string> expected = Repeat("vcredist_x86.exe 설치 중", 4);
    expected.push_back("vcredist_x86.exe 설치 완료");
    EXPECT_EQ(fake.Traces(), expected);
}

TEST_F(RuntimeMonitorTest, LabelGrowsByTenDotsThenShowsTheBareName) {
    Script(40000, std::nullopt);
    EXPECT_EQ(WaitForRuntimeInstall(&dialog), 1);
    // 40000 ms is twenty waits. The first five take no snapshot, so each of the fifteen later
    // waits takes one and sets the label once.
    EXPECT_EQ(fake.nowMs, 40000u);
    // The dots grow by one per labelled wait up to ten; after that the label is the bare name.
    const std::vector<std::string> expected = {
        "ks_vcredist_x86.exe .",
        "ks_vcredist_x86.exe . .",
        "ks_vcredist_x86.exe . . .",
        "ks_vcredist_x86.exe . . . .",
        "ks_vcredist_x86.exe . . . . .",
        "ks_vcredist_x86.exe . . . . . .",
        "ks_vcredist_x86.exe . . . . . . .",
        "ks_vcredist_x86.exe . . . . . . . .",
        "ks_vcredist_x86.exe . . . . . . . . .",
        "ks_vcredist_x86.exe . . . . . . . . . .",
        "ks_vcredist_x86.exe",
        "ks_vcredist_x86.exe",
        "ks_vcredist_x86.exe",
        "ks_vcredist_x86.exe",
        "ks_vcredist_x86.exe",
    };
    EXPECT_EQ(window.labelHistory, expected);
    EXPECT_EQ(fake.snapshots, 15);
    EXPECT_TRUE(fake.terminated.empty());
}

TEST_F(RuntimeMonitorTest, PackageGoneWithoutTheKeyFails) {
    // The package leaves at 9000 and is seen after the wait ending at 10000. One more wait to
    // 12000 still finds no key, so the call fails with the ended and failed traces.
    Script(std::nullopt, 9000);
    EXPECT_EQ(WaitForRuntimeInstall(&dialog), 0);
    std::vector<std::string> expected = Repeat("vcredist_x86.exe 설치 중", 6);
    expected.push_back("vcredist_x86.exe Process 종료 됨");
    expected.push_back("vcredist_x86.exe 설치 실패");
    EXPECT_EQ(fake.Traces(), expected);
    EXPECT_EQ(fake.nowMs, 12000u);
}

TEST_F(RuntimeMonitorTest, KeyInTheLastTwoSecondsStillCounts) {
    // The key appears at 11000, after the package has ended. The extra wait after the ended trace
    // reaches 12000 and finds it, so the call succeeds.
    Script(11000, 9000);
    EXPECT_EQ(WaitForRuntimeInstall(&dialog), 1);
    const std::vector<std::string> traces = fake.Traces();
    EXPECT_EQ(std::vector<std::string>(traces.end() - 2, traces.end()),
              (std::vector<std::string>{"vcredist_x86.exe Process 종료 됨",
                                        "vcredist_x86.exe 설치 완료"}));
}

TEST_F(RuntimeMonitorTest, UnreadableProcessListCountsAsEnded) {
    Script(std::nullopt, std::nullopt);
    // A failed snapshot is taken to mean the package has ended, which gives the same 12000 ms
    // failure as a real exit.
    fake.snapshotFails = true;
    EXPECT_EQ(WaitForRuntimeInstall(&dialog), 0);
    EXPECT_EQ(fake.nowMs, 12000u);
}

TEST_F(RuntimeMonitorTest, PackageThatNeverEndsIsGivenUpAfterAboutTenMinutes) {
    Script(std::nullopt, std::nullopt);
    EXPECT_EQ(WaitForRuntimeInstall(&dialog), 0);
    // 300 waits of 2000 ms each make 600000 ms; the 301 traces end with the failure line.
    EXPECT_EQ(fake.nowMs, 300u * 2000u);
    const std::vector<std::string> traces = fake.Traces();
    EXPECT_EQ(traces.size(), 301u);
    EXPECT_EQ(traces.back(), "vcredist_x86.exe 설치 실패");
    // The label changes leave the dialog's file name as it was.
    EXPECT_EQ(dialog.m_strFileName, kPackage);
}

}  // namespace
}  // namespace qv::test
