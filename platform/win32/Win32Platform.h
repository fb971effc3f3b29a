/*
 * Declares the Win32 implementation of the Platform seam, covering registry values under
 * HKEY_LOCAL_MACHINE, system and thread services, processes, files, networking, cryptography and
 * message boxes. Each member reports failure as a Result or Status that carries a SystemError
 * built from a Win32 error code. ErrorCode turns a zero code into ERROR_GEN_FAILURE, so a failed
 * call can never look like a success. The instance handle is fixed when the object is built. The
 * main window is set later, and boxes shown before then have no owner window.
 */
#pragma once
#include "platform/Platform.h"
#include "platform/WinDefs.h"

namespace qv::win32 {

// The cryptography of the seam on CryptoAPI, usable without the rest of the
// platform. Same contracts as the Platform members of the same purpose.
std::unique_ptr<Sha256Digest> NewSha256Digest();
std::optional<std::string> DecodeBase64Text(const std::string& text);
bool VerifyRsaSha256Signature(const std::string& publicKeyInfo, const std::string& data,
                              const std::string& signature);
int64_t SystemUnixTime();

// The calling thread's last error, as the seam reports it. A call that
// failed without setting one still counts as failed.
inline SystemError ErrorCode(DWORD code) { return SystemError{code != 0 ? code : ERROR_GEN_FAILURE}; }
// GetLastError must be read straight after the failing call, before any other API call can
// overwrite the thread's error.
inline SystemError LastError() { return ErrorCode(GetLastError()); }

// The platform seam over the real Win32 API.
class Win32Platform final : public Platform {
public:
    // Reads the executable's file name once, here, and uses it as the title of every message box.
    explicit Win32Platform(HINSTANCE instance);

    // The window that owns application boxes, once there is one.
    void SetMainWindow(HWND window) { mainWindow_ = window; }
    HINSTANCE Instance() const { return instance_; }

    // capacity is the size of the read buffer. A value whose data does not fit fails with the
    // registry's own code instead of being cut short.
    Result<RegistryValue> QueryTypedMachineValue(const std::string& key, const std::string& name,
                                                 size_t capacity) override;
    // Any failure to open the key, including one caused by access rights, reads as absence.
    bool MachineKeyExists(const std::string& key) override;
    Status SetMachineStringValue(const std::string& key, const std::string& name,
                                 const std::string& data) override;
    // Succeeds when the key or the value is already gone, so a repeated delete is harmless.
    Status DeleteMachineValue(const std::string& key, const std::string& name) override;
    // RegCreateKeyExA creates the key along with any missing parents, and simply opens it when it
    // already exists.
    Status EnsureMachineKey(const std::string& key) override;
    Status SetMachineDwordValue(const std::string& key, const std::string& name,
                                uint32_t data) override;

    void WriteDebugOutput(const std::string& line) override;

    Result<OsVersion> QueryOsVersion() override;
    std::vector<std::string> CommandLineArguments() override;
    void SleepFor(uint32_t milliseconds) override;
    uint32_t TickCount() override;
    // std::exit runs the atexit handlers and the destructors of static objects before the process
    // ends.
    [[noreturn]] void EndProcess(int code) override;
    // The procedure runs on a new C-runtime thread. An exception that escapes it goes to
    // HandleEscapedException.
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

    Result<std::unique_ptr<Sha256Digest>> StartSha256() override;
    Result<std::string> DecodeBase64(const std::string& text) override;
    bool VerifySignature(const std::string& publicKeyInfo, const std::string& data,
                         const std::string& signature) override;
    int64_t CurrentUnixTime() override;

    Result<std::vector<ProcessEntry>> SnapshotProcesses() override;
    Result<std::string> QueryProcessImagePath(uint32_t pid) override;
    Status TerminateProcessById(uint32_t pid, uint32_t exitCode) override;
    // The result of ShellExecuteA is discarded, so a program that fails to start goes unreported.
    void StartProgram(const std::string& file, const std::string& parameters,
                      int showCommand) override;

    // MB_ICONEXCLAMATION is always added to type.
    int ShowAppMessageBox(const std::string& text, unsigned type) override;
    // Returns at most 255 characters. A missing string gives an empty result.
    std::string LoadResourceString(unsigned id) override;
    IconHandle LoadAppIcon(unsigned id) override;

private:
    HINSTANCE instance_;
    // Null until SetMainWindow is called, which makes boxes shown before then unowned.
    HWND mainWindow_ = nullptr;
    // The executable's name without its folder and extension, computed once in the constructor.
    std::string appTitle_;
};

}  // namespace qv::win32
