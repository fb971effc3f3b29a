#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/QVKestrionv4SetupDlg.h"
#include "manifest/FileInfo.h"
#include "manifest/ManifestIntegrity.h"
#include "platform/Boundary.h"
#include "system/EndRunAfterEscape.h"
#include "tests/fakes/FakeDialogWindow.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/fakes/TestServerOrigin.h"

namespace qv::test {

inline std::string Url(const std::string& path) { return std::string(g_serverOrigin) + path; }

inline const std::string kWindows = "C:\\WINDOWS";
inline const std::string kSystem = "C:\\WINDOWS\\system32";
inline const std::string kRegsvr32 = "C:\\WINDOWS\\system32\\regsvr32.exe";
// Where the system keeps its browser when App Paths names none.
inline const std::string kBrowser = "C:\\Program Files\\Internet Explorer\\iexplore.exe";

// A fake Windows with the debug switch on, an empty file table and the main
// dialog attached to a fake window.
class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() : window(platform.fake, dialog) {
        for (FileInfo& row : g_FileInfo) row = FileInfo();
        fake.SetDebugSwitch(true);
        dialog.AttachWindow(window);
        SetEscapeHandler(&EndRunAfterEscape);
    }
    ~ProgramTest() override {
        SetEscapeHandler(nullptr);
        for (FileInfo& row : g_FileInfo) row = FileInfo();
    }

    // Runs f and returns the exit code it ended the process with, if it did.
    template <typename F>
    std::optional<int> ExitCodeOf(F&& f) {
        fake.StartAgain();
        try {
            f();
        } catch (const ProcessExit& exit) {
            return exit.code;
        }
        if (fake.Ended()) ADD_FAILURE() << "returned after it had ended the process";
        return std::nullopt;
    }

    ScopedFakePlatform platform;
    FakePlatform& fake = platform.fake;
    CQVKestrionv4SetupDlg dialog;
    FakeDialogWindow window;
};

// A started program without its start time, which few tests care about.
struct Launch {
    std::string file;
    std::string parameters;
    int show;
    bool operator==(const Launch& other) const {
        return file == other.file && parameters == other.parameters && show == other.show;
    }
};

inline void PrintTo(const Launch& launch, std::ostream* os) {
    *os << launch.file << " | " << launch.parameters << " | " << launch.show;
}

// regsvr32 registering the DLL at path, as the program starts it.
inline Launch Registration(const std::string& path) {
    return Launch{kRegsvr32, "\"" + path + "\" /s", 0};
}

inline std::vector<Launch> Launches(const FakePlatform& fake) {
    std::vector<Launch> launches;
    for (const StartRecord& start : fake.started)
        launches.push_back(Launch{start.file, start.parameters, start.show});
    return launches;
}

// The digest a manifest states for bytes, by the platform's own hash.
inline std::string Sha256Hex(const std::string& bytes) {
    std::unique_ptr<Sha256Digest> digest = *GetPlatform().StartSha256();
    digest->Update(bytes.data(), bytes.size());
    return HexOf(digest->Finish());
}

inline FakeReply Reply(const std::string& body, uint32_t status = 200) {
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    reply.contentLength = static_cast<uint32_t>(body.size());
    return reply;
}

inline FixedFileVersion Version(unsigned a, unsigned b, unsigned c, unsigned d) {
    return FixedFileVersion{(a << 16) | b, (c << 16) | d};
}

}  // namespace qv::test
