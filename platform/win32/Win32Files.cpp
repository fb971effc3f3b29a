/*
 * Wraps Win32 file handles behind the program's OutputFile and InputFile interfaces and answers
 * the file queries of Win32Platform. Each opening method gets a KernelHandle from CreateFileA and
 * moves it into a file object, which owns it from then on. Failures come back as the thread's last
 * error or as a fixed system code. QueryFileStamp collects size, last write time, volume serial,
 * file index and, where the system offers it, the change time into one FileStamp.
 */
#include <optional>
#include <vector>

#include "platform/win32/Handles.h"
#include "platform/win32/SystemDlls.h"
#include "platform/win32/Win32Platform.h"

namespace qv::win32 {
namespace {

class Win32OutputFile final : public OutputFile {
public:
    explicit Win32OutputFile(KernelHandle handle) : handle_(std::move(handle)) {}

    // WriteFile may write fewer bytes than asked, so the rest is retried. A success that wrote
    // nothing would loop forever, so it is turned into ERROR_WRITE_FAULT.
    Status Write(const void* data, size_t size) override {
        if (!handle_) return SystemError{ERROR_INVALID_HANDLE};
        const char* bytes = static_cast<const char*>(data);
        while (size > 0) {
            DWORD written = 0;
            if (!WriteFile(handle_.get(), bytes, static_cast<DWORD>(size), &written, nullptr))
                return LastError();
            if (written == 0) return SystemError{ERROR_WRITE_FAULT};
            bytes += written;
            size -= written;
        }
        return Status();
    }

    // The last chance for the system to report that the bytes did not land.
    Status Close() override {
        // Closing twice is not an error. release() takes the handle out before CloseHandle, so
        // even a failed close leaves nothing for the destructor to close a second time.
        if (!handle_) return Status();
        const bool closed = CloseHandle(handle_.release()) != 0;
        if (!closed) return LastError();
        return Status();
    }

private:
    KernelHandle handle_;
};

class Win32InputFile final : public InputFile {
public:
    explicit Win32InputFile(KernelHandle handle) : handle_(std::move(handle)) {}

    // A synchronous ReadFile reports end of file as success with zero bytes, so a result of 0
    // means the end.
    Result<size_t> Read(void* buffer, size_t size) override {
        DWORD got = 0;
        if (!ReadFile(handle_.get(), buffer, static_cast<DWORD>(size), &got, nullptr))
            return LastError();
        return static_cast<size_t>(got);
    }

private:
    KernelHandle handle_;
};

// FILE_BASIC_INFO of the Vista headers, which this XP-level build does not see.
struct BasicInfo {
    // The layout must match FILE_BASIC_INFO field for field, since the system fills it by the size
    // passed in. Times are FILETIME counts of 100-nanosecond units.
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    DWORD fileAttributes;
};
// The FileBasicInfo value of FILE_INFO_BY_HANDLE_CLASS.
constexpr int kFileBasicInfo = 0;

// The time of the file's last change of any kind, which SetFileTime does not
// reach. Vista and later only; looked up at run time so that XP still starts.
std::optional<uint64_t> ChangeTimeOf(HANDLE file) {
    using GetInfoFn = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
    // Looked up once per process. On XP it stays null, so every call returns nullopt without a
    // second lookup.
    static const auto getInfo = reinterpret_cast<GetInfoFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx")));
    if (getInfo == nullptr) return std::nullopt;
    BasicInfo info = {};
    if (!getInfo(file, kFileBasicInfo, &info, sizeof info)) return std::nullopt;
    return static_cast<uint64_t>(info.changeTime.QuadPart);
}

}  // namespace

Result<std::unique_ptr<InputFile>> Win32Platform::OpenInputFile(const std::string& path) {
    // All three sharing modes: reading here never stops another program from writing, renaming or
    // deleting the file.
    KernelHandle handle(CreateFileA(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return LastError();
    return std::make_unique<Win32InputFile>(std::move(handle));
}

// 949 is the Korean code page. Asking only for the needed length returns 0 on failure. An empty
// text is answered first because a length of 0 is itself a failure.
bool Win32Platform::IsLosslessCodePage949(const std::string& text) {
    if (text.empty()) return true;
    // Without the flag a byte pair that is no character becomes "?", a wildcard.
    return MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, text.data(),
                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

Result<std::string> Win32Platform::SpecialFolderPath(int csidl) {
    // FALSE: a folder that does not exist is not created.
    char buffer[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathA(nullptr, buffer, csidl, FALSE)) return LastError();
    return std::string(buffer);
}

bool Win32Platform::FindFile(const std::string& path) {
    // Longer paths are out of the find functions' reach and count as missing.
    if (path.size() >= MAX_PATH) return false;
    WIN32_FIND_DATAA data;
    // FindFirstFileA takes wildcards, so a path holding * or ? counts as found when anything
    // matches. Folders count as well.
    FindHandle found(FindFirstFileA(path.c_str(), &data));
    return static_cast<bool>(found);
}

std::vector<std::string> Win32Platform::FindFilesEndingWith(const std::string& folder,
                                                          const std::string& suffix) {
    std::vector<std::string> names;
    // For example, folder "C:\d" with suffix ".txt" gives "C:\d\*.txt". A suffix with its own
    // wildcard gives an empty list.
    const std::string pattern = folder + "\\*" + suffix;
    if (pattern.size() >= MAX_PATH || suffix.find_first_of("*?") != std::string::npos) return names;
    WIN32_FIND_DATAA data;
    FindHandle found(FindFirstFileA(pattern.c_str(), &data));
    if (!found) return names;
    do {
        // The pattern also matches short names; only the long one counts.
        const std::string name = data.cFileName;
        // For example, "report.abcd" has a short name like "REPORT~1.ABC", which matches "*.abc".
        // The case-insensitive check on the long name drops it. Folders are skipped.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && name.size() >= suffix.size() &&
            lstrcmpiA(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0)
            names.push_back(name);
    } while (FindNextFileA(found.get(), &data));
    return names;
}

Status Win32Platform::RemoveFile(const std::string& path) {
    if (!DeleteFileA(path.c_str())) return LastError();
    return Status();
}

Status Win32Platform::MoveFileOver(const std::string& from, const std::string& to) {
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return LastError();
    return Status();
}

Result<std::unique_ptr<OutputFile>> Win32Platform::CreateOutputFile(const std::string& path) {
    // CREATE_NEW fails when the file already exists. Sharing 0 keeps others out while it is open.
    KernelHandle handle(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return LastError();
    return std::make_unique<Win32OutputFile>(std::move(handle));
}

Result<std::unique_ptr<OutputFile>> Win32Platform::OpenOutputFileAtEnd(const std::string& path) {
    KernelHandle handle(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return LastError();
    // Passing the high part lets the end lie beyond 4 GiB. For such files INVALID_SET_FILE_POINTER
    // can be a real low half, so only a last error other than NO_ERROR counts as failure.
    LONG high = 0;
    if (SetFilePointer(handle.get(), 0, &high, FILE_END) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
        return LastError();
    return std::make_unique<Win32OutputFile>(std::move(handle));
}

Result<FixedFileVersion> Win32Platform::QueryFixedFileVersion(const std::string& path) {
    const Result<const VersionFunctions*> loaded = VersionInfo("GetFileVersionInfoSizeA");
    if (!loaded) return SystemError{loaded.error()};
    const VersionFunctions& api = **loaded;
    // Zero covers both a failure and a file without a version resource.
    const DWORD size = api.GetFileVersionInfoSizeA(path.c_str(), nullptr);
    if (size == 0) return LastError();
    std::vector<BYTE> block(size);
    if (!api.GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return LastError();
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // "\\" is the root block, which holds VS_FIXEDFILEINFO. A block shorter than the struct is
    // refused rather than read past its end.
    if (!api.VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr || length < sizeof(VS_FIXEDFILEINFO))
        return SystemError{ERROR_RESOURCE_TYPE_NOT_FOUND};
    return FixedFileVersion{fixed->dwFileVersionMS, fixed->dwFileVersionLS};
}

Result<FileStamp> Win32Platform::QueryFileStamp(const std::string& path) {
    // Attributes only: a file another program holds without sharing still opens.
    KernelHandle handle(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return LastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info)) return LastError();
    FileStamp stamp;
    // Each 64-bit value is joined from the high and low DWORDs the system reports.
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.lastWrite = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                      info.ftLastWriteTime.dwLowDateTime;
    stamp.volumeSerial = info.dwVolumeSerialNumber;
    stamp.fileIndex = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // 0 stands for a change time the system could not give.
    stamp.changeTime = ChangeTimeOf(handle.get()).value_or(0);
    return stamp;
}

}  // namespace qv::win32
