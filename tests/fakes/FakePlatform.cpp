/*
 * Implements the Platform interface in memory so that tests can drive the whole program: registry,
 * files and folders with stamps and versions, processes, HTTP replies, a clock, threads, boxes and
 * strings. Tests fill the public fields, run the program, and then read what it did from records
 * such as events, requests, started and boxes. The clock nowMs moves only through sleeps, reads
 * and replies. Persists counts each write-like call so that a power loss can be placed at any one
 * of them, and CheckAlive aborts any call made after EndProcess. RunThread runs the started thread
 * on a real thread while the caller serves RunOnUiThread tasks.
 */
#include "tests/fakes/FakePlatform.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <stdexcept>
#include <thread>

#include "platform/Boundary.h"
#include "platform/WinDefs.h"
#include "platform/native/OpenSslCrypto.h"
#include "res/resource.h"
#include "system/NameCase.h"

namespace qv::test {
namespace {

// Serves one FakeReply to the program. record_ indexes platform_.requests, which only grows, so
// the index keeps pointing at this request's record.
class FakeRequest final : public HttpRequest {
public:
    FakeRequest(FakePlatform& platform, size_t record, const FakeReply& reply)
        : platform_(platform), record_(record), reply_(reply) {}

    Result<uint32_t> QueryStatusCode() override {
        if (!reply_.status) return SystemError{ERROR_HTTP_HEADER_NOT_FOUND};
        return *reply_.status;
    }
    Result<std::string> QueryRawHeaders() override {
        // The status line uses 200 when the reply has no status, with X as the reason.
        // Content-Length and the extra lines follow, and an empty line closes the headers.
        std::string raw = "HTTP/1.1 " + std::to_string(reply_.status.value_or(200)) + " X\r\n";
        if (reply_.contentLength)
            raw += "Content-Length: " + std::to_string(*reply_.contentLength) + "\r\n";
        for (const std::string& line : reply_.headers) raw += line + "\r\n";
        return raw + "\r\n";
    }
    Result<std::string> QueryRedirectTarget() override {
        if (!reply_.location) return SystemError{ERROR_HTTP_HEADER_NOT_FOUND};
        return *reply_.location;
    }
    void SetReceiveTimeout(uint32_t milliseconds) override {
        platform_.requests[record_].readTimeouts.push_back(milliseconds);
    }

    Result<size_t> Read(void* buffer, size_t size) override {
        platform_.CheckAlive("Read");
        platform_.requests[record_].readSizes.push_back(size);
        // Every read, even a failing one, moves the shared clock by msPerRead.
        platform_.nowMs += reply_.msPerRead;
        // Once failAfter bytes are out, each read fails with a timeout, or throws when throwOther
        // is set. A failAfter of 0 fails the first read.
        if (reply_.failAfter && delivered_ >= *reply_.failAfter) {
            if (reply_.throwOther) throw std::runtime_error("broken read");
            return SystemError{ERROR_INTERNET_TIMEOUT};
        }
        // Like WinINet, nothing beyond the announced length is handed out.
        size_t available = reply_.body.size() - delivered_;
        // Example: a 100-byte body with Content-Length 60 and chunk 25, read 4096 bytes at a time,
        // gives 25, 25, 10 and then 0.
        if (reply_.contentLength && *reply_.contentLength >= delivered_)
            available = std::min<size_t>(available, *reply_.contentLength - delivered_);
        size_t count = std::min(size, available);
        if (reply_.chunk > 0) count = std::min(count, reply_.chunk);
        // Caps the read so that exactly failAfter bytes are delivered before the failures start.
        if (reply_.failAfter) count = std::min(count, *reply_.failAfter - delivered_);
        std::memcpy(buffer, reply_.body.data() + delivered_, count);
        delivered_ += count;
        return count;
    }

private:
    FakePlatform& platform_;
    size_t record_;
    FakeReply reply_;
    size_t delivered_ = 0;
};

// Timeouts set on the session go into base_, which each later OpenUrl copies into its request
// record. Records made earlier keep the old values.
class FakeSession final : public InternetSession {
public:
    FakeSession(FakePlatform& platform, RequestRecord base) : platform_(platform), base_(base) {}

    void SetTimeouts(uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs) override {
        base_.connectTimeout = connectMs;
        base_.sendTimeout = sendMs;
        base_.receiveTimeout = receiveMs;
    }

    Result<std::unique_ptr<HttpRequest>> OpenUrl(const std::string& url, uint32_t flags,
                                                 uint32_t context, const std::string& headers,
                                                 uint32_t headDeadlineMs) override {
        platform_.CheckAlive("OpenUrl");
        RequestRecord record = base_;
        record.url = url;
        record.flags = flags;
        record.context = context;
        record.headers = headers;
        record.headDeadlineMs = headDeadlineMs;
        // The request is recorded before a reply is chosen, so failed opens also appear in
        // requests and events.
        platform_.requests.push_back(record);
        platform_.events.push_back("request:" + url);
        std::optional<FakeReply> reply;
        // Queued replies for a URL are used first, oldest first. Once none are left, the reply
        // from SetReply answers every further open.
        const auto queued = platform_.queuedReplies.find(url);
        if (queued != platform_.queuedReplies.end() && !queued->second.empty()) {
            reply = queued->second.front();
            queued->second.pop_front();
        } else if (const auto found = platform_.replies.find(url); found != platform_.replies.end()) {
            reply = found->second;
        }
        if (!reply || reply->openFails) return SystemError{ERROR_INTERNET_CANNOT_CONNECT};
        if (reply->openError) return SystemError{*reply->openError};
        // A head time at or past the deadline times out and moves the clock by the deadline only:
        // headMs 5000 with a 5000 ms deadline fails after 5000 ms.
        if (reply->headMs >= headDeadlineMs) {
            platform_.nowMs += headDeadlineMs;
            return SystemError{ERROR_INTERNET_TIMEOUT};
        }
        platform_.nowMs += reply->headMs;
        // size() - 1 is the record pushed above.
        return std::make_unique<FakeRequest>(platform_, platform_.requests.size() - 1, *reply);
    }

private:
    FakePlatform& platform_;
    RequestRecord base_;
};

// Writes append to the file's text in platform_.files. The path stays in lockedFiles until Close
// or destruction.
class FakeOutputFile final : public OutputFile {
public:
    FakeOutputFile(FakePlatform& platform, std::string path)
        : platform_(platform), path_(std::move(path)) {}

    Status Write(const void* data, size_t size) override {
        platform_.CheckAlive("Write");
        if (!open_) return SystemError{ERROR_INVALID_HANDLE};
        // Each write counts as one persisting operation, so a power loss can fall between two
        // writes to the same file.
        if (!platform_.Persists()) return SystemError{ERROR_GEN_FAILURE};
        // The disk limit counts bytes across all files. With diskFullAfter 10 and 8 bytes already
        // written, a 3-byte write fails as a whole and a 2-byte write succeeds.
        if (platform_.diskFullAfter && platform_.bytesWritten + size > *platform_.diskFullAfter)
            return SystemError{ERROR_DISK_FULL};
        platform_.files[path_].append(static_cast<const char*>(data), size);
        platform_.Touch(path_);
        platform_.bytesWritten += size;
        return Status();
    }

    Status Close() override {
        platform_.CheckAlive("Close");
        // Close releases the lock once. A second Close does nothing, and Close is never counted by
        // Persists.
        if (open_) platform_.lockedFiles.erase(path_);
        open_ = false;
        return Status();
    }

    // There is no CheckAlive here, so a handle dropped while the program ends still releases its
    // lock.
    ~FakeOutputFile() override {
        if (open_) platform_.lockedFiles.erase(path_);
    }

private:
    FakePlatform& platform_;
    std::string path_;
    bool open_ = true;
};

class FakeInputFile final : public InputFile {
public:
    // Keeps the copy of the contents made at open, so later writes to the same path are not seen.
    // Read returns 0 at the end.
    explicit FakeInputFile(std::string contents) : contents_(std::move(contents)) {}

    Result<size_t> Read(void* buffer, size_t size) override {
        const size_t count = std::min(size, contents_.size() - offset_);
        std::memcpy(buffer, contents_.data() + offset_, count);
        offset_ += count;
        return count;
    }

private:
    std::string contents_;
    size_t offset_ = 0;
};

// C:\a\b.txt gives C:\a. A path without a backslash gives an empty string, which CreateOutputFile
// takes as no folder to check.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// The thread that builds the fake counts as the user-interface thread for RunOnUiThread.
FakePlatform::FakePlatform() : uiThread_(CurrentThreadId()) {
    // The keys are the csidl numbers that SpecialFolderPath is asked for; any other number fails
    // with file-not-found.
    specialFolders[0x24] = "C:\\WINDOWS";
    specialFolders[0x25] = "C:\\WINDOWS\\system32";
    specialFolders[0x26] = "C:\\Program Files";
    // C: is listed as a folder so that a file made directly on the drive passes CreateOutputFile's
    // parent check, since the parent of C:\x is C:.
    folders.insert("C:");
    folders.insert("C:\\WINDOWS");
    folders.insert("C:\\WINDOWS\\system32");
    strings[IDS_ABOUTBOX] = "QVKestrionv4Setup 정보(&A)...";
    // The RunOnce key exists from the start because SetMachineStringValue fails on a missing key.
    CreateMachineKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
}

FakePlatform::~FakePlatform() = default;

// Test setup: writes straight into the maps with the given type and skips CheckAlive, Persists and
// events.
void FakePlatform::SetMachineValue(const std::string& key, const std::string& name,
                                   const std::string& data, uint32_t type) {
    registry[key][name] = data;
    registryTypes[key][name] = type;
}

// operator[] makes the key with no values, or leaves an existing key as it is.
void FakePlatform::CreateMachineKey(const std::string& key) { registry[key]; }

void FakePlatform::DeleteMachineKey(const std::string& key) { registry.erase(key); }

// A file added here gets an index and a write time through Touch. Its version is set only when one
// is given.
void FakePlatform::AddFile(const std::string& path, const std::string& contents,
                           std::optional<FixedFileVersion> version) {
    files[path] = contents;
    Touch(path);
    if (version) versions[path] = *version;
}

void FakePlatform::AddFolder(const std::string& path) { folders.insert(path); }

void FakePlatform::AddProcess(const std::string& exeFile, const std::string& fullPath,
                              bool canOpen) {
    // Pids come from nextPid_, one higher each time. An unset goneAtMs means the process runs
    // until it is terminated.
    processes.push_back(FakeProcess{nextPid_++, exeFile, fullPath, canOpen, std::nullopt});
}

void FakePlatform::SetReply(const std::string& url, FakeReply reply) { replies[url] = reply; }

void FakePlatform::QueueReplies(const std::string& url, std::vector<FakeReply> replies) {
    // Appends after any replies already queued for the URL.
    for (FakeReply& reply : replies) queuedReplies[url].push_back(std::move(reply));
}

void FakePlatform::SetDebugSwitch(bool on) {
    // The value holds 1 followed by its terminating NUL, the way string values are stored.
    // Switching off removes the whole key.
    if (on)
        SetMachineValue("SOFTWARE\\Quevanta\\Morvessa", "debug", std::string("1\0", 2));
    else
        DeleteMachineKey("SOFTWARE\\Quevanta\\Morvessa");
}

std::vector<std::string> FakePlatform::Traces() const {
    const std::string prefix = "[Kestrionv4_Setup] ";
    std::vector<std::string> traces;
    // A line with the prefix loses it. Any other line is kept with ! in front, so a trace written
    // without the prefix stands out.
    for (const std::string& line : debugLines)
        traces.push_back(line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size())
                                                                     : "!" + line);
    return traces;
}

void FakePlatform::CheckAlive(const char* call) const {
    // Destructors on the way out of the ended program may still call in.
    if (!ended_ || std::uncaught_exceptions() > 0) return;
    std::fprintf(stderr, "the program called %s after it had ended the process\n", call);
    std::abort();
}

std::optional<int> FakePlatform::RunThread() {
    // Takes the thread started last, so each started thread needs its own RunThread.
    if (threads.empty()) throw std::logic_error("no thread was started");
    std::function<unsigned()> procedure = std::move(threads.back());
    threads.pop_back();
    std::optional<int> code;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workerRunning_ = true;
        workerFinished_ = false;
    }
    // The worker writes code, and it is read only after join, which orders the two.
    std::thread worker([&] {
        try {
            try {
                procedure();
            } catch (const ProcessExit&) {
                throw;
            } catch (...) {
                // What the real thread start routine does with it.
                HandleEscapedException("thread");
            }
        } catch (const ProcessExit& exit) {
            code = exit.code;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        workerFinished_ = true;
        changed_.notify_all();
    });
    // The user-interface thread's message loop, for as long as the worker runs.
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Wakes when the worker ends, or when a RunOnUiThread call on the worker has posted a
        // task.
        changed_.wait(lock, [this] { return workerFinished_ || (sent_ != nullptr && !sentDone_); });
        if (sent_ != nullptr && !sentDone_) {
            const std::function<void()>* task = sent_;
            // The task runs with the lock released, so it can use the platform while the worker
            // waits. Its exception is handed back to the sender.
            lock.unlock();
            std::exception_ptr error;
            try {
                (*task)();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            sentError_ = error;
            sentDone_ = true;
            changed_.notify_all();
            continue;
        }
        break;
    }
    // Cleared before join, so later RunOnUiThread calls run their tasks directly.
    workerRunning_ = false;
    lock.unlock();
    worker.join();
    // Empty when the thread returned without ending the process; the procedure's own return value
    // is dropped.
    return code;
}

void FakePlatform::RunOnUiThread(const std::function<void()>& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With no worker running, or when called on the user-interface thread itself, the task runs at
    // once, because waiting for the loop there would never end.
    if (!workerRunning_ || CurrentThreadId() == uiThread_) {
        lock.unlock();
        task();
        return;
    }
    // sent_ points at the caller's task, which lives until this call returns because the caller
    // waits for sentDone_.
    sent_ = &task;
    sentDone_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return sentDone_; });
    sent_ = nullptr;
    const std::exception_ptr error = std::exchange(sentError_, nullptr);
    lock.unlock();
    // An exception from the task is thrown again on the calling thread.
    if (error) std::rethrow_exception(error);
}

void FakePlatform::Touch(const std::string& path) {
    // A path keeps its index until it is removed, and each touch moves both times to the next
    // clock tick. For example, a new file with nextFileIndex 3 and writeClock 7 gets index 3 and
    // times of 8.
    if (fileIndexes.count(path) == 0) fileIndexes[path] = nextFileIndex++;
    changeTimes[path] = writeTimes[path] = ++writeClock;
}

Result<RegistryValue> FakePlatform::QueryTypedMachineValue(const std::string& key,
                                                         const std::string& name,
                                                         size_t capacity) {
    CheckAlive("QueryTypedMachineValue");
    const auto found = registry.find(key);
    if (found == registry.end()) return SystemError{ERROR_FILE_NOT_FOUND};
    const auto value = found->second.find(name);
    if (value == found->second.end()) return SystemError{ERROR_FILE_NOT_FOUND};
    // A value longer than capacity bytes is refused as more data, and nothing is returned.
    if (value->second.size() > capacity) return SystemError{ERROR_MORE_DATA};
    const auto types = registryTypes.find(key);
    // Values put into registry without a recorded type read as REG_SZ.
    uint32_t type = 1;  // REG_SZ
    if (types != registryTypes.end() && types->second.count(name) != 0)
        type = types->second.at(name);
    return RegistryValue{type, value->second};
}

bool FakePlatform::MachineKeyExists(const std::string& key) {
    CheckAlive("MachineKeyExists");
    return registry.count(key) != 0;
}

Status FakePlatform::SetMachineStringValue(const std::string& key, const std::string& name,
                                           const std::string& data) {
    CheckAlive("SetMachineStringValue");
    // Persists is asked first, so a call that then fails on the key or on failSetValue still
    // counts as one operation.
    if (!Persists()) return SystemError{ERROR_GEN_FAILURE};
    const auto found = registry.find(key);
    if (found == registry.end()) return SystemError{ERROR_FILE_NOT_FOUND};
    if (failSetValue) return SystemError{ERROR_ACCESS_DENIED};
    // The NUL terminator is stored with the data, as REG_SZ data holds it; the event shows the
    // data without it.
    found->second[name] = data + std::string(1, '\0');
    registryTypes[key][name] = 1;  // REG_SZ
    events.push_back("setvalue:" + name + "=" + data);
    return Status();
}

Status FakePlatform::DeleteMachineValue(const std::string& key, const std::string& name) {
    CheckAlive("DeleteMachineValue");
    if (!Persists()) return SystemError{ERROR_GEN_FAILURE};
    const auto found = registry.find(key);
    // A missing key or value counts as success; only an actual removal is recorded in events.
    if (found == registry.end()) return Status();
    if (found->second.erase(name) != 0) events.push_back("deletevalue:" + name);
    registryTypes[key].erase(name);
    return Status();
}

Status FakePlatform::EnsureMachineKey(const std::string& key) {
    CheckAlive("EnsureMachineKey");
    if (!Persists()) return SystemError{ERROR_GEN_FAILURE};
    if (failSetValue) return SystemError{ERROR_ACCESS_DENIED};
    // Only a new key is recorded, though the call succeeds either way.
    if (registry.count(key) == 0) events.push_back("createkey:" + key);
    registry[key];
    return Status();
}

Status FakePlatform::SetMachineDwordValue(const std::string& key, const std::string& name,
                                          uint32_t data) {
    CheckAlive("SetMachineDwordValue");
    if (!Persists()) return SystemError{ERROR_GEN_FAILURE};
    const auto found = registry.find(key);
    if (found == registry.end()) return SystemError{ERROR_FILE_NOT_FOUND};
    if (failSetValue) return SystemError{ERROR_ACCESS_DENIED};
    std::string bytes(4, '\0');
    // The bytes are little-endian: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((data >> (8 * i)) & 0xFF);
    found->second[name] = bytes;
    registryTypes[key][name] = 4;  // REG_DWORD
    events.push_back("setvalue:" + name + "=" + std::to_string(data));
    return Status();
}

void FakePlatform::WriteDebugOutput(const std::string& line) {
    CheckAlive("WriteDebugOutput");
    debugLines.push_back(line);
    events.push_back("debug:" + line);
}

Result<OsVersion> FakePlatform::QueryOsVersion() {
    CheckAlive("QueryOsVersion");
    if (!osVersion) return SystemError{ERROR_GEN_FAILURE};
    return *osVersion;
}

std::vector<std::string> FakePlatform::CommandLineArguments() {
    CheckAlive("CommandLineArguments");
    return arguments;
}

void FakePlatform::SleepFor(uint32_t milliseconds) {
    CheckAlive("SleepFor");
    nowMs += milliseconds;
    events.push_back("sleep:" + std::to_string(milliseconds));
    // Sleeping is when terminated processes whose goneAtMs has come leave the list. onSleep then
    // sees the new time.
    RemoveEndedProcesses();
    if (onSleep) onSleep(nowMs);
}

uint32_t FakePlatform::TickCount() {
    CheckAlive("TickCount");
    return static_cast<uint32_t>(nowMs);
}

void FakePlatform::EndProcess(int code) {
    CheckAlive("EndProcess");
    events.push_back("exit:" + std::to_string(code));
    // ended_ is set before the throw so that every later call hits CheckAlive. The ProcessExit
    // carries the code to RunThread or to the test.
    ended_ = true;
    throw ProcessExit{code};
}

Status FakePlatform::BeginThread(std::function<unsigned()> procedure) {
    CheckAlive("BeginThread");
    // With threadStartError set, nothing is queued. Otherwise the procedure waits until the test
    // calls RunThread.
    if (threadStartError) return SystemError{*threadStartError};
    threads.push_back(std::move(procedure));
    events.push_back("thread");
    return Status();
}

uint32_t FakePlatform::CurrentThreadId() {
    // Each thread takes the next number on its first call and keeps it; numbers start at 1.
    static std::atomic<uint32_t> next{1};
    thread_local const uint32_t id = next++;
    return id;
}

Result<std::unique_ptr<InternetSession>> FakePlatform::OpenInternetSession(
    const std::string& agent, uint32_t context, uint32_t flags) {
    CheckAlive("OpenInternetSession");
    RequestRecord base;
    base.agent = agent;
    base.sessionContext = context;
    base.sessionFlags = flags;
    // Opening a session never fails. The base record holds what each of its request records starts
    // from.
    return std::make_unique<FakeSession>(*this, base);
}

Result<std::string> FakePlatform::SpecialFolderPath(int csidl) {
    CheckAlive("SpecialFolderPath");
    const auto found = specialFolders.find(csidl);
    if (found == specialFolders.end()) return SystemError{ERROR_FILE_NOT_FOUND};
    return found->second;
}

std::vector<std::string> FakePlatform::FindFilesEndingWith(const std::string& folder,
                                                         const std::string& suffix) {
    CheckAlive("FindFilesEndingWith");
    std::vector<std::string> names;
    const std::string prefix = folder + "\\";
    for (const auto& [path, contents] : files) {
        // The length check keeps the substrings in range. The folder and the suffix are both
        // compared ignoring case.
        if (path.size() < prefix.size() + suffix.size() ||
            !SameNameIgnoringCase(path.substr(0, prefix.size()), prefix))
            continue;
        const std::string name = path.substr(prefix.size());
        // Only names directly in the folder count: for folder C:\A and suffix .tmp, C:\a\x.TMP
        // gives x.TMP, while C:\A\sub\y.tmp is skipped.
        if (name.find('\\') == std::string::npos &&
            SameNameIgnoringCase(name.substr(name.size() - suffix.size()), suffix))
            names.push_back(name);
    }
    return names;
}

bool FakePlatform::FindFile(const std::string& path) {
    CheckAlive("FindFile");
    // Paths of 260 characters or more are never found, matching the MAX_PATH limit of the ANSI
    // functions.
    if (path.size() >= 260) return false;
    if (files.count(path) != 0 || folders.count(path) != 0) return true;
    // FindFirstFileA ignores the case of letters, as the program's own names do.
    const auto same = [&path](const std::string& name) { return SameNameIgnoringCase(name, path); };
    return std::any_of(files.begin(), files.end(), [&](const auto& f) { return same(f.first); }) ||
           std::any_of(folders.begin(), folders.end(), same);
}

Status FakePlatform::RemoveFile(const std::string& path) {
    CheckAlive("RemoveFile");
    if (!Persists()) return SystemError{ERROR_GEN_FAILURE};
    // A file held open by an output file cannot be removed.
    if (lockedFiles.count(path) != 0) return SystemError{ERROR_SHARING_VIOLATION};
    if (files.erase(path) == 0) return SystemError{ERROR_FILE_NOT_FOUND};
    versions.erase(path);
    fileIndexes.erase(path);  // a file made there later is another file
    events.push_back("delete:" + path);
    return Status();
}

Status FakePlatform::MoveFileOver(const std::string& from, const std::string& to) {
    CheckAlive("MoveFileOver");
    if (!Persists()) return SystemError{ERROR_GEN_FAILURE};
    // Only the destination's length is checked.
    if (to.size() >= 260) return SystemError{ERROR_FILENAME_EXCED_RANGE};
    if (files.count(from) == 0) return SystemError{ERROR_FILE_NOT_FOUND};
    if (lockedFiles.count(from) != 0 || lockedFiles.count(to) != 0)
        return SystemError{ERROR_SHARING_VIOLATION};
    if (folders.count(to) != 0) return SystemError{ERROR_ACCESS_DENIED};
    // Moves over an existing file. The destination takes the source's text, write time and index
    // and gets a new change time. Its own version is dropped in favour of the source's.
    files[to] = files[from];
    writeTimes[to] = writeTimes[from];
    fileIndexes[to] = fileIndexes[from];
    changeTimes[to] = ++writeClock;
    files.erase(from);
    versions.erase(to);
    if (const auto version = versions.find(from); version != versions.end()) {
        versions[to] = version->second;
        versions.erase(version);
    }
    events.push_back("move:" + from + ">" + to);
    return Status();
}

Result<std::unique_ptr<InputFile>> FakePlatform::OpenInputFile(const std::string& path) {
    CheckAlive("OpenInputFile");
    const auto found = files.find(path);
    if (found == files.end()) return SystemError{ERROR_FILE_NOT_FOUND};
    // A missing file is reported before an unreadable one; each successful open counts in reads.
    if (unreadableFiles.count(path) != 0) return SystemError{ERROR_ACCESS_DENIED};
    ++reads[path];
    return std::make_unique<FakeInputFile>(found->second);
}

bool FakePlatform::IsLosslessCodePage949(const std::string& text) {
    CheckAlive("IsLosslessCodePage949");
    // glibc's CP949 is the same unified Hangul code as Windows' 949; iconv
    // fails on a byte sequence that has no character, as MB_ERR_INVALID_CHARS does.
    iconv_t converter = iconv_open("UTF-16LE", "CP949");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP949 in iconv");
    std::string input = text;
    // iconv takes non-const input, hence the copy. Each CP949 character becomes one UTF-16 unit of
    // two bytes, so four bytes per input byte leave room.
    std::string output(text.size() * 4 + 4, '\0');
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    const size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    // True only when every byte converted; an invalid or cut-off sequence makes iconv fail. An
    // empty text gives true.
    return converted != static_cast<size_t>(-1) && inLeft == 0;
}

Result<std::unique_ptr<OutputFile>> FakePlatform::CreateOutputFile(const std::string& path) {
    CheckAlive("CreateOutputFile");
    if (!Persists()) return SystemError{ERROR_GEN_FAILURE};
    const std::string parent = ParentOf(path);
    // The ANSI file functions take no path of MAX_PATH characters or more.
    if (path.size() >= 260) return SystemError{ERROR_FILENAME_EXCED_RANGE};
    // Checks run in this order: power, length, parent folder, a folder at the path, and then an
    // existing file, which is never overwritten.
    if (!parent.empty() && folders.count(parent) == 0) return SystemError{ERROR_PATH_NOT_FOUND};
    if (folders.count(path) != 0) return SystemError{ERROR_ACCESS_DENIED};
    if (files.count(path) != 0) return SystemError{ERROR_FILE_EXISTS};
    files[path].clear();
    // Erasing the index before Touch gives the new file a fresh index, so its stamp tells it apart
    // from a file that was at the same path before.
    fileIndexes.erase(path);
    Touch(path);
    versions.erase(path);
    lockedFiles.insert(path);  // held without sharing until closed
    events.push_back("create:" + path);
    return std::make_unique<FakeOutputFile>(*this, path);
}

Result<std::unique_ptr<OutputFile>> FakePlatform::OpenOutputFileAtEnd(const std::string& path) {
    CheckAlive("OpenOutputFileAtEnd");
    if (!Persists()) return SystemError{ERROR_GEN_FAILURE};
    if (files.count(path) == 0) return SystemError{ERROR_FILE_NOT_FOUND};
    if (lockedFiles.count(path) != 0) return SystemError{ERROR_SHARING_VIOLATION};
    // Opening at the end needs an existing file that is not already held; writes then append to
    // its text.
    lockedFiles.insert(path);
    events.push_back("append:" + path);
    return std::make_unique<FakeOutputFile>(*this, path);
}

Result<FileStamp> FakePlatform::QueryFileStamp(const std::string& path) {
    CheckAlive("QueryFileStamp");
    const auto found = files.find(path);
    if (found == files.end()) return SystemError{ERROR_FILE_NOT_FOUND};
    FileStamp stamp;
    stamp.size = found->second.size();
    // A path with no recorded time or index reads as zero through operator[].
    stamp.lastWrite = writeTimes[path];
    stamp.volumeSerial = volumeSerial;
    stamp.fileIndex = fileIndexes[path];
    stamp.changeTime = changeTimes[path];
    return stamp;
}

Result<FixedFileVersion> FakePlatform::QueryFixedFileVersion(const std::string& path) {
    CheckAlive("QueryFixedFileVersion");
    // When versionOfContents is set, it decides from the current text, so rewriting a file can
    // change its version. Otherwise the versions map answers.
    if (versionOfContents) {
        const auto file = files.find(path);
        if (file == files.end()) return SystemError{ERROR_FILE_NOT_FOUND};
        if (std::optional<FixedFileVersion> version = versionOfContents(file->second)) return *version;
        return SystemError{ERROR_RESOURCE_TYPE_NOT_FOUND};
    }
    const auto found = versions.find(path);
    if (found == versions.end()) return SystemError{ERROR_RESOURCE_TYPE_NOT_FOUND};
    return found->second;
}

bool FakePlatform::Persists() {
    if (powerLost_) return false;
    // The call that finds operations equal to powerLossAt fails, and so does every later call
    // until PowerOn. If the count starts at zero, a powerLossAt of 2 lets two operations succeed
    // and fails the third.
    if (powerLossAt && operations == *powerLossAt) {
        powerLost_ = true;
        events.push_back("power lost");
        return false;
    }
    ++operations;
    return true;
}

void FakePlatform::PowerOn() {
    // The count in operations is kept. Locks are dropped since no handle outlives the loss.
    powerLost_ = false;
    powerLossAt.reset();
    lockedFiles.clear();
}

void FakePlatform::RemoveEndedProcesses() {
    processes.erase(std::remove_if(processes.begin(), processes.end(),
                                   [this](const FakeProcess& p) {
                                       // A process leaves once the clock reaches its goneAtMs.
                                       return p.goneAtMs && *p.goneAtMs <= nowMs;
                                   }),
                    processes.end());
}

Result<std::vector<ProcessEntry>> FakePlatform::SnapshotProcesses() {
    CheckAlive("SnapshotProcesses");
    ++snapshots;
    RemoveEndedProcesses();
    if (snapshotFails) return SystemError{ERROR_ACCESS_DENIED};
    // An empty process list is reported as an error, not as an empty result.
    if (processes.empty()) return SystemError{ERROR_NO_MORE_FILES};
    std::vector<ProcessEntry> entries;
    for (const FakeProcess& process : processes)
        entries.push_back(ProcessEntry{process.pid, process.exeFile});
    return entries;
}

Result<std::string> FakePlatform::QueryProcessImagePath(uint32_t pid) {
    CheckAlive("QueryProcessImagePath");
    RemoveEndedProcesses();
    for (const FakeProcess& process : processes)
        if (process.pid == pid) return process.fullPath;
    return SystemError{ERROR_INVALID_PARAMETER};
}

Status FakePlatform::TerminateProcessById(uint32_t pid, uint32_t exitCode) {
    CheckAlive("TerminateProcessById");
    RemoveEndedProcesses();
    const auto found = std::find_if(processes.begin(), processes.end(),
                                    [pid](const FakeProcess& p) { return p.pid == pid; });
    if (found == processes.end()) return SystemError{ERROR_INVALID_PARAMETER};
    // One already ending is refused, and not recorded twice.
    if (!found->canOpen || found->goneAtMs) return SystemError{ERROR_ACCESS_DENIED};
    events.push_back("terminate:" + found->exeFile + " " + std::to_string(exitCode));
    terminated.push_back(pid);
    // With terminationMs 0 the process goes at once. Otherwise it stays listed until the clock
    // reaches its end time: nowMs 1000 with terminationMs 250 keeps it until 1250.
    if (terminationMs == 0)
        processes.erase(found);
    else
        found->goneAtMs = nowMs + terminationMs;
    return Status();
}

void FakePlatform::StartProgram(const std::string& file, const std::string& parameters,
                                int showCommand) {
    CheckAlive("StartProgram");
    started.push_back(StartRecord{file, parameters, showCommand, nowMs});
    events.push_back("start:" + file + "|" + parameters + "|" + std::to_string(showCommand));
    // onStart runs after the record is added, so it can look at started.back().
    if (onStart) onStart(started.back());
}

int FakePlatform::ShowAppMessageBox(const std::string& text, unsigned type) {
    CheckAlive("ShowAppMessageBox");
    // The empty caption and the true flag mark an app box, as against the dialog's boxes.
    boxes.push_back(BoxRecord{text, std::string(), type, true});
    events.push_back("appbox:" + text);
    // Answers come from appBoxAnswers in order, with 1 once the queue is empty.
    if (appBoxAnswers.empty()) return 1;
    const int answer = appBoxAnswers.front();
    appBoxAnswers.pop_front();
    return answer;
}

std::string FakePlatform::LoadResourceString(unsigned id) {
    CheckAlive("LoadResourceString");
    const auto found = strings.find(id);
    // An id not found in strings loads as an empty string.
    return found == strings.end() ? std::string() : found->second;
}

Result<std::unique_ptr<Sha256Digest>> FakePlatform::StartSha256() {
    CheckAlive("StartSha256");
    // sha256Unavailable makes hashing unavailable. Otherwise digests, Base64 and signatures go to
    // the native OpenSSL helpers.
    if (sha256Unavailable) return SystemError{ERROR_NOT_SUPPORTED};
    return native::NewSha256Digest();
}

Result<std::string> FakePlatform::DecodeBase64(const std::string& text) {
    CheckAlive("DecodeBase64");
    std::optional<std::string> bytes = native::DecodeBase64Text(text);
    if (!bytes) return SystemError{ERROR_INVALID_DATA};
    return std::move(*bytes);
}

bool FakePlatform::VerifySignature(const std::string& publicKeyInfo, const std::string& data,
                                   const std::string& signature) {
    CheckAlive("VerifySignature");
    return native::VerifyRsaSha256Signature(publicKeyInfo, data, signature);
}

int64_t FakePlatform::CurrentUnixTime() {
    CheckAlive("CurrentUnixTime");
    // A fixed time that the test sets; nowMs does not move it.
    return unixTime;
}

IconHandle FakePlatform::LoadAppIcon(unsigned id) {
    // Only IDR_MAINFRAME has an icon. This call and AppIcon skip CheckAlive.
    return id == IDR_MAINFRAME ? AppIcon() : nullptr;
}

IconHandle FakePlatform::AppIcon() {
    // The address of one static int, the same on every call, so tests can compare handles.
    static int icon;
    return &icon;
}

}  // namespace qv::test
