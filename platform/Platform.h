#pragma once
// The one seam between the program logic and the operating system. The logic
// reaches Windows only through these interfaces; platform/win32 implements them
// over the Win32 API, and the unit tests implement them in memory.
//
// Failures: an operation the system can refuse returns Result or Status with
// the system's error code; a question (does the file exist, is the signature
// good) answers with bool. No failure of the system is thrown.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace qv {

using IconHandle = void*;

struct OsVersion {
    uint32_t platformId = 0;
    uint32_t major = 0;
};

struct ProcessEntry {
    uint32_t pid = 0;
    std::string exeFile;  // image name as the process list gives it
};

// What tells one copy of a file from another without reading it. Times are
// FILETIMEs: 100-nanosecond intervals since 1601.
struct FileStamp {
    uint64_t size = 0;
    uint64_t lastWrite = 0;  // which a program can set back
    // Which file it is: another file put in its place differs here.
    uint32_t volumeSerial = 0;
    uint64_t fileIndex = 0;
    // When its data or attributes last changed, which no program sets; 0
    // where the system does not tell (before Vista).
    uint64_t changeTime = 0;
};

// A registry value as stored: its type (REG_SZ, REG_DWORD, ...) and bytes.
struct RegistryValue {
    uint32_t type = 0;
    std::string data;
};

struct FixedFileVersion {
    uint32_t fileVersionMS = 0;
    uint32_t fileVersionLS = 0;
};

class HttpRequest {
public:
    virtual ~HttpRequest() = default;
    // A failure when the reply does not carry the value.
    virtual Result<uint32_t> QueryStatusCode() = 0;
    // The reply's header lines as they arrived, each ending in CR LF, status
    // line first.
    virtual Result<std::string> QueryRawHeaders() = 0;
    // The absolute address a redirect reply points at.
    virtual Result<std::string> QueryRedirectTarget() = 0;
    // Bounds the wait of each later read.
    virtual void SetReceiveTimeout(uint32_t milliseconds) = 0;
    // Bytes placed into buffer; 0 once the reply has ended.
    virtual Result<size_t> Read(void* buffer, size_t size) = 0;
};

class InternetSession {
public:
    virtual ~InternetSession() = default;
    virtual void SetTimeouts(uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs) = 0;
    // A GET of url with the extra header lines given (each ending in CR LF),
    // sent and answered. The reply's head must be in within headDeadlineMs:
    // however slowly it arrives, the call ends then with ERROR_INTERNET_TIMEOUT.
    virtual Result<std::unique_ptr<HttpRequest>> OpenUrl(const std::string& url, uint32_t flags,
                                                         uint32_t context,
                                                         const std::string& headers,
                                                         uint32_t headDeadlineMs) = 0;
};

// A file opened for writing: created anew, no sharing. Closed by Close or
// at the latest when it goes.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // All of data, or the failure.
    virtual Status Write(const void* data, size_t size) = 0;
    virtual Status Close() = 0;
};

// SHA-256 of bytes fed in pieces, so that a large body is hashed as it streams.
class Sha256Digest {
public:
    virtual ~Sha256Digest() = default;
    virtual void Update(const void* data, size_t size) = 0;
    // The 32 digest bytes. Call once; the object is spent afterwards.
    virtual std::string Finish() = 0;
};

// A file opened for reading, shared with readers and writers.
class InputFile {
public:
    virtual ~InputFile() = default;
    // Bytes placed into buffer, 0 at the end.
    virtual Result<size_t> Read(void* buffer, size_t size) = 0;
};

// The window of a dialog, as its portable code sees it.
class DialogWindow {
public:
    virtual ~DialogWindow() = default;
    virtual void SetItemText(int id, const std::string& text) = 0;
    virtual std::string ItemText(int id) = 0;
    virtual bool HasItem(int id) = 0;
    virtual intptr_t SendItemMessage(int id, unsigned msg, uintptr_t wParam, intptr_t lParam) = 0;
    // Synchronous, from any thread, like SendMessage to the dialog itself.
    virtual intptr_t SendToWindow(unsigned msg, uintptr_t wParam, intptr_t lParam) = 0;
    // A box owned by this window, with the caption given and no icon added.
    virtual int ShowMessageBox(const std::string& text, const std::string& caption,
                               unsigned type) = 0;
    virtual bool HasSystemMenu() = 0;
    virtual void AppendSystemMenuItem(unsigned flags, unsigned id, const std::string& text) = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Registry, under HKEY_LOCAL_MACHINE.
    // The value's type and bytes; a failure when the key or value is missing
    // or its data does not fit into capacity bytes.
    virtual Result<RegistryValue> QueryTypedMachineValue(const std::string& key,
                                                         const std::string& name,
                                                         size_t capacity) = 0;
    // The value's bytes, whatever its type.
    Result<std::string> QueryMachineValue(const std::string& key, const std::string& name,
                                          size_t capacity);
    virtual bool MachineKeyExists(const std::string& key) = 0;
    // Sets a REG_SZ value in an existing key; the key is never created.
    virtual Status SetMachineStringValue(const std::string& key, const std::string& name,
                                         const std::string& data) = 0;
    // Succeeds when the value is gone afterwards, whether or not it was there.
    virtual Status DeleteMachineValue(const std::string& key, const std::string& name) = 0;
    // Creates the key, and those above it, where it is missing.
    virtual Status EnsureMachineKey(const std::string& key) = 0;
    // Sets a REG_DWORD value in an existing key.
    virtual Status SetMachineDwordValue(const std::string& key, const std::string& name,
                                        uint32_t data) = 0;

    // The debug output channel.
    virtual void WriteDebugOutput(const std::string& line) = 0;

    // The system and this process.
    virtual Result<OsVersion> QueryOsVersion() = 0;
    virtual std::vector<std::string> CommandLineArguments() = 0;
    virtual void SleepFor(uint32_t milliseconds) = 0;
    // Milliseconds since the system started; wraps after 49.7 days.
    virtual uint32_t TickCount() = 0;
    // Ends the process normally: static objects are destroyed. Never returns.
    [[noreturn]] virtual void EndProcess(int code) = 0;
    // Runs procedure on a new thread. Nothing may unwind out of it: the
    // platform traces an escaping exception and ends the process with 0.
    virtual Status BeginThread(std::function<unsigned()> procedure) = 0;
    // The calling thread, for the debug builds' checks of who owns what.
    virtual uint32_t CurrentThreadId() = 0;

    // HTTP through the system's own proxy settings.
    virtual Result<std::unique_ptr<InternetSession>> OpenInternetSession(const std::string& agent,
                                                                         uint32_t context,
                                                                         uint32_t flags) = 0;

    // Files and folders.
    virtual Result<std::string> SpecialFolderPath(int csidl) = 0;
    // True when a file or folder of that name exists.
    virtual bool FindFile(const std::string& path) = 0;
    // The names of the files (not folders) in folder whose names end with
    // suffix, in any case; one look at the folder, however many there are.
    virtual std::vector<std::string> FindFilesEndingWith(const std::string& folder,
                                                         const std::string& suffix) = 0;
    virtual Status RemoveFile(const std::string& path) = 0;
    // Renames from over to, replacing an existing file; a failure leaves both as they were.
    virtual Status MoveFileOver(const std::string& from, const std::string& to) = 0;
    // A new file, never one that is there: ERROR_FILE_EXISTS then.
    virtual Result<std::unique_ptr<OutputFile>> CreateOutputFile(const std::string& path) = 0;
    // A file that is there, opened for writing after its last byte, no sharing.
    virtual Result<std::unique_ptr<OutputFile>> OpenOutputFileAtEnd(const std::string& path) = 0;
    virtual Result<std::unique_ptr<InputFile>> OpenInputFile(const std::string& path) = 0;
    // True when text, read as code page 949, converts to UTF-16 without a
    // single byte that has no character of its own.
    virtual bool IsLosslessCodePage949(const std::string& text) = 0;
    virtual Result<FixedFileVersion> QueryFixedFileVersion(const std::string& path) = 0;
    virtual Result<FileStamp> QueryFileStamp(const std::string& path) = 0;

    // Cryptography of the system's own provider.
    // A failure when the provider cannot give a SHA-256 hash.
    virtual Result<std::unique_ptr<Sha256Digest>> StartSha256() = 0;
    // The bytes of base64 text; a failure when it cannot be decoded. The caller
    // checks the form it insists on first: decoders differ in what they let by.
    virtual Result<std::string> DecodeBase64(const std::string& text) = 0;
    // True only when signature is an RSASSA-PKCS1-v1_5 signature with SHA-256
    // over data, made with the private half of publicKeyInfo (a DER
    // SubjectPublicKeyInfo of an RSA key). signature is in the usual big-endian
    // order.
    virtual bool VerifySignature(const std::string& publicKeyInfo, const std::string& data,
                                 const std::string& signature) = 0;
    // Seconds since 1970-01-01 00:00:00 UTC by the system's clock.
    virtual int64_t CurrentUnixTime() = 0;

    // Processes.
    // A failure when the list cannot be read or is empty.
    virtual Result<std::vector<ProcessEntry>> SnapshotProcesses() = 0;
    // The full path of a process's executable.
    virtual Result<std::string> QueryProcessImagePath(uint32_t pid) = 0;
    // Asks the system to end the process; like TerminateProcess, this
    // returns before the process is gone.
    virtual Status TerminateProcessById(uint32_t pid, uint32_t exitCode) = 0;
    // Starts a program with the "open" verb; never waits. file is a full
    // path: a bare name is looked for beside the program and in the current
    // folder first.
    virtual void StartProgram(const std::string& file, const std::string& parameters,
                              int showCommand) = 0;

    // The application: its boxes, resources.
    // Owned by the main window, captioned with the application title, with the
    // exclamation icon.
    virtual int ShowAppMessageBox(const std::string& text, unsigned type) = 0;
    virtual std::string LoadResourceString(unsigned id) = 0;
    virtual IconHandle LoadAppIcon(unsigned id) = 0;
};

// The platform in use; set once at start-up (or by a test).
Platform& GetPlatform();
void SetPlatform(Platform* platform);

// Ends the process through the platform in use.
[[noreturn]] void ExitProgram(int code);

}  // namespace qv
