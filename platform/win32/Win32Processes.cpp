/*
 * Lists running processes, finds a process's image path, ends a process by id and launches
 * programs through the shell. Each method that can fail reports the thread's last error when an
 * API call fails.
 */
#include "platform/win32/Handles.h"
#include "platform/win32/Win32Platform.h"

#include <tlhelp32.h>

namespace qv::win32 {

Result<std::vector<ProcessEntry>> Win32Platform::SnapshotProcesses() {
    KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return LastError();
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    // A failed or empty enumeration is reported as an error, not as an empty list.
    if (!Process32First(snapshot.get(), &entry)) return LastError();
    std::vector<ProcessEntry> processes;
    do {
        processes.push_back(ProcessEntry{entry.th32ProcessID, entry.szExeFile});
    } while (Process32Next(snapshot.get(), &entry));
    return processes;
}

Result<std::string> Win32Platform::QueryProcessImagePath(uint32_t pid) {
    // Vista and later only; looked up at run time so that XP still starts.
    using QueryFullProcessImageNameFn = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, PDWORD);
    // The function is resolved on the first call only, and the static initialisation is
    // thread-safe.
    static const auto query = reinterpret_cast<QueryFullProcessImageNameFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryFullProcessImageNameA")));
    if (query == nullptr) return SystemError{ERROR_CALL_NOT_IMPLEMENTED};
    KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return LastError();
    // size goes in as the buffer's capacity and comes back as the number of characters written,
    // not counting the NUL.
    char path[MAX_PATH * 2] = {};
    DWORD size = sizeof(path);
    if (!query(process.get(), 0, path, &size)) return LastError();
    return std::string(path, size);
}

Status Win32Platform::TerminateProcessById(uint32_t pid, uint32_t exitCode) {
    KernelHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    // Both OpenProcess and TerminateProcess set the last error, so either failure is reported the
    // same way.
    if (!process || !TerminateProcess(process.get(), exitCode)) return LastError();
    return Status();
}

void Win32Platform::StartProgram(const std::string& file, const std::string& parameters,
                                 int showCommand) {
    ShellExecuteA(nullptr, "open", file.c_str(), parameters.c_str(), nullptr, showCommand);
}

}  // namespace qv::win32
