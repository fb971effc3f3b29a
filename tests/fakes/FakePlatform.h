#pragma once
// An in-memory Windows for the unit tests: registry, files, processes, HTTP
// replies, boxes and a virtual clock. Everything the program does is also
// appended to events, in order, so that tests can check sequences.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace qv::test {

// Thrown by EndProcess so that a test can watch the program end. Not a
// std::exception, so that the program's own handlers of those let it pass;
// a catch (...) that swallows it is caught by the fake instead: any call into
// it after the end, other than from a destructor on the way out, stops the
// test program.
struct ProcessExit {
    int code;
};

struct FakeReply {
    bool openFails = false;          // the request cannot be sent (server unreachable)
    std::optional<uint32_t> openError;  // ... or fails with this code (a certificate refused)
    uint32_t headMs = 0;  // how long the reply head takes to arrive, on the virtual clock
    std::optional<uint32_t> status = 200;
    std::optional<uint32_t> contentLength;  // unset: no Content-Length header
    std::vector<std::string> headers;       // further raw header lines, as sent
    std::optional<std::string> location;    // the target of a redirect
    uint32_t msPerRead = 0;                 // the clock moves on this much with each read
    std::string body;
    size_t chunk = 0;                 // most bytes a read returns; 0: as many as asked
    std::optional<size_t> failAfter;  // a read fails (time-out) once this many bytes were delivered
    bool throwOther = false;          // ... or throws, as the program's own faults do
};

struct RequestRecord {
    std::string agent;
    uint32_t sessionContext = 0;
    uint32_t sessionFlags = 0;
    std::string url;
    uint32_t flags = 0;
    uint32_t context = 0;
    std::string headers;           // the extra header lines sent
    uint32_t headDeadlineMs = 0;   // how long the reply head was given
    uint32_t connectTimeout = 0, sendTimeout = 0, receiveTimeout = 0;
    std::vector<size_t> readSizes;  // what each read asked for
    std::vector<uint32_t> readTimeouts;  // receive time-outs set on the request
};

struct FakeProcess {
    uint32_t pid = 0;
    std::string exeFile;
    std::string fullPath;
    bool canOpen = true;
    std::optional<uint64_t> goneAtMs;  // set when terminated: listed until then
};

struct StartRecord {
    std::string file;
    std::string parameters;
    int show = -1;
    uint64_t timeMs = 0;
};

struct BoxRecord {
    std::string text;
    std::string caption;  // empty for application boxes
    unsigned type = 0;
    bool application = false;
};

class FakePlatform final : public Platform {
public:
    FakePlatform();
    ~FakePlatform() override;

    // --- what the test sets up ---
    // type: REG_SZ unless given.
    void SetMachineValue(const std::string& key, const std::string& name, const std::string& data,
                         uint32_t type = 1);
    void CreateMachineKey(const std::string& key);
    void DeleteMachineKey(const std::string& key);
    void AddFile(const std::string& path, const std::string& contents = std::string(),
                 std::optional<FixedFileVersion> version = std::nullopt);
    void AddFolder(const std::string& path);
    void AddProcess(const std::string& exeFile, const std::string& fullPath = std::string(),
                    bool canOpen = true);
    void SetReply(const std::string& url, FakeReply reply);
    // Replies for the next requests of url, in order; then the one SetReply gave.
    void QueueReplies(const std::string& url, std::vector<FakeReply> replies);
    void SetDebugSwitch(bool on);

    std::map<std::string, std::map<std::string, std::string>> registry;
    // Each value's type, where it is not REG_SZ.
    std::map<std::string, std::map<std::string, uint32_t>> registryTypes;
    std::optional<OsVersion> osVersion = OsVersion{2, 6};
    std::vector<std::string> arguments;
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    std::set<std::string> lockedFiles;  // open without sharing by someone else
    std::map<std::string, FixedFileVersion> versions;
    std::map<int, std::string> specialFolders;
    std::map<std::string, FakeReply> replies;
    std::map<std::string, std::deque<FakeReply>> queuedReplies;
    std::vector<FakeProcess> processes;
    // TerminateProcess returns before the process is gone: for this long on
    // the virtual clock it is still listed.
    uint32_t terminationMs = 50;
    bool snapshotFails = false;
    std::set<std::string> unreadableFiles;
    bool failSetValue = false;
    // Each file's last-write time: every write, creation or AddFile takes the
    // next tick of writeClock; a move keeps the file's own.
    std::map<std::string, uint64_t> writeTimes;
    uint64_t writeClock = 1000;
    // Each file's identity and change time: a new file takes the next index,
    // a move keeps it; any write, creation or move takes the next tick of
    // writeClock as its change time, which no test's setting of writeTimes moves.
    std::map<std::string, uint64_t> fileIndexes;
    std::map<std::string, uint64_t> changeTimes;
    uint64_t nextFileIndex = 1;
    uint32_t volumeSerial = 0x1234ABCD;
    // How often each file was opened for reading.
    std::map<std::string, int> reads;
    std::optional<size_t> diskFullAfter;  // writes fail beyond this many bytes in all
    std::map<unsigned, std::string> strings;
    std::deque<int> appBoxAnswers;  // IDOK once they run out
    int64_t unixTime = 1'800'000'000;  // the system clock, Unix seconds (2027-01-15)
    bool sha256Unavailable = false;   // the provider gives no SHA-256 hash
    std::optional<uint32_t> threadStartError;  // BeginThread fails with this code
    // When set, a file's version is read from its bytes, as a real one's
    // version resource is, so that it moves and changes with them.
    std::function<std::optional<FixedFileVersion>(const std::string& contents)> versionOfContents;

    // Power lost at the write-side operation of this index (file creation,
    // write, removal, move; registry value or key written or removed),
    // counted from 0 in operations. From then on every such operation fails
    // and changes nothing: the disk and registry stay as the machine left
    // them, whatever the program goes on to do.
    std::optional<size_t> powerLossAt;
    size_t operations = 0;
    bool PowerLost() const { return powerLost_; }
    // The machine starts again: writes work, and no file is held open.
    void PowerOn();

    // Called with the virtual time after every sleep, and for each program started.
    std::function<void(uint64_t nowMs)> onSleep;
    std::function<void(const StartRecord&)> onStart;

    // --- what the program did ---
    std::vector<std::string> events;
    std::vector<std::string> debugLines;  // whole lines as written to the channel
    std::vector<RequestRecord> requests;
    std::vector<StartRecord> started;
    std::vector<BoxRecord> boxes;
    std::vector<uint32_t> terminated;
    std::vector<std::function<unsigned()>> threads;  // started, not yet run
    uint64_t nowMs = 0;
    int snapshots = 0;
    size_t bytesWritten = 0;

    // The trace messages, without the channel's prefix.
    std::vector<std::string> Traces() const;
    // Runs the thread started last on a thread of its own, while this thread
    // does what the worker sends it, as the user-interface thread's message
    // loop does; returns the exit code it ended the process with. An
    // exception that escapes the worker goes where the real thread start
    // routine sends it.
    std::optional<int> RunThread();
    // Runs task on the user-interface thread and waits for it, as SendMessage
    // to one of its windows does; at once when called there.
    void RunOnUiThread(const std::function<void()>& task);
    bool Ended() const { return ended_; }
    // The program is started again on the same machine: the process that
    // ended is gone, its files, registry and servers stay.
    void StartAgain() { ended_ = false; }

    // --- Platform ---
    Result<RegistryValue> QueryTypedMachineValue(const std::string& key, const std::string& name,
                                                 size_t capacity) override;
    bool MachineKeyExists(const std::string& key) override;
    Status SetMachineStringValue(const std::string& key, const std::string& name,
                                 const std::string& data) override;
    Status DeleteMachineValue(const std::string& key, const std::string& name) override;
    Status EnsureMachineKey(const std::string& key) override;
    Status SetMachineDwordValue(const std::string& key, const std::string& name,
                                uint32_t data) override;
    void WriteDebugOutput(const std::string& line) override;
    Result<OsVersion> QueryOsVersion() override;
    std::vector<std::string> CommandLineArguments() override;
    void SleepFor(uint32_t milliseconds) override;
    uint32_t TickCount() override;
    [[noreturn]] void EndProcess(int code) override;
    Status BeginThread(std::function<unsigned()> procedure) override;
    uint32_t CurrentThreadId() override;
    Result<std::unique_ptr<InternetSession>> OpenInternetSession(const std::string& agent,
                                                                 uint32_t context,
                                                                 uint32_t flags) override;
    Result<std::string> SpecialFolderPath(int csidl) override;
    bool FindFile(const std::string& path) override;
    std::vector<std::string> FindFilesEndingWith(const std::string& folder,
                                                 const std::string& suffix) override;
    Status RemoveFile(const std::string& path) override;
    Status MoveFileOver(const std::string& from, const std::string& to) override;
    Result<std::unique_ptr<OutputFile>> CreateOutputFile(const std::string& path) override;
    Result<std::unique_ptr<OutputFile>> OpenOutputFileAtEnd(const std::string& path) override;
    Result<std::unique_ptr<InputFile>> OpenInputFile(const std::string& path) override;
    bool IsLosslessCodePage949(const std::string& text) override;
    Result<FixedFileVersion> QueryFixedFileVersion(const std::string& path) override;
    Result<FileStamp> QueryFileStamp(const std::string& path) override;
    // Real cryptography (OpenSSL), not a stand-in.
    Result<std::unique_ptr<Sha256Digest>> StartSha256() override;
    Result<std::string> DecodeBase64(const std::string& text) override;
    bool VerifySignature(const std::string& publicKeyInfo, const std::string& data,
                         const std::string& signature) override;
    int64_t CurrentUnixTime() override;
    Result<std::vector<ProcessEntry>> SnapshotProcesses() override;
    Result<std::string> QueryProcessImagePath(uint32_t pid) override;
    Status TerminateProcessById(uint32_t pid, uint32_t exitCode) override;
    void StartProgram(const std::string& file, const std::string& parameters,
                      int showCommand) override;
    int ShowAppMessageBox(const std::string& text, unsigned type) override;
    std::string LoadResourceString(unsigned id) override;
    IconHandle LoadAppIcon(unsigned id) override;

    static IconHandle AppIcon();

    // Stops the test program when the program under test goes on after it ended.
    void CheckAlive(const char* call) const;

    // A write of the file at path: a new file takes an identity of its own.
    void Touch(const std::string& path);
    // Counts a write-side operation; false when the power is gone.
    bool Persists();

private:
    void RemoveEndedProcesses();
    bool powerLost_ = false;

    uint32_t nextPid_ = 1000;
    uint32_t uiThread_;
    bool ended_ = false;
    // The hand-over between the worker and the user-interface thread.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool workerRunning_ = false;
    bool workerFinished_ = false;
    const std::function<void()>* sent_ = nullptr;
    bool sentDone_ = false;
    std::exception_ptr sentError_;
};

// Installs a fake platform for the length of a test.
class ScopedFakePlatform {
public:
    ScopedFakePlatform() { SetPlatform(&fake); }
    ~ScopedFakePlatform() { SetPlatform(nullptr); }
    FakePlatform fake;
};

}  // namespace qv::test
