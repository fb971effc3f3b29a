#pragma once
// DLLs of the System folder loaded at run time by their full path. The
// program runs as administrator from wherever it was saved, often a folder
// anyone can drop files into: a DLL it imported or loaded by bare name could
// come from beside it instead. Only DLLs that Windows always takes from the
// System folder are imported; the rest come through here.

#include "platform/Result.h"
#include "platform/win32/Handles.h"

namespace qv::win32 {

// Takes the program's folder and the current folder out of the search for
// every DLL loaded from here on. Called first thing at start-up.
void RestrictDllSearch();

// Where a DLL or function that cannot be had is reported, as a trace line;
// nowhere until set.
using LoadFailureTrace = void (*)(const char* line);
void SetLoadFailureTrace(LoadFailureTrace trace);

class SystemLibrary {
public:
    // name: a file of the System folder, such as "wininet.dll".
    static Result<SystemLibrary> Load(const char* name);

    // The exported function of that name, or a failure with the system's code.
    template <typename Function>
    Status Bind(Function*& function, const char* name) const {
        function = reinterpret_cast<Function*>(reinterpret_cast<void*>(Lookup(name)));
        if (function == nullptr) return Missing();
        return Status();
    }

    // Leaves the DLL loaded until the process ends: a thread may still be
    // inside it while another thread ends the run.
    void KeepLoaded() { (void)module_.release(); }

private:
    explicit SystemLibrary(Module module) : module_(std::move(module)) {}
    FARPROC Lookup(const char* name) const;
    static SystemError Missing();

    Module module_;
};

// Binds a table's functions one after the other, up to the first missing one.
class FunctionBinder {
public:
    explicit FunctionBinder(const SystemLibrary& library) : library_(library) {}

    template <typename Function>
    FunctionBinder& operator()(Function*& function, const char* name) {
        if (!status_) return *this;
        status_ = library_.Bind(function, name);
        if (!status_) missing_ = name;
        return *this;
    }
    const Status& status() const { return status_; }
    const char* missing() const { return missing_; }

private:
    const SystemLibrary& library_;
    Status status_;
    const char* missing_ = nullptr;
};

// Traces, naming the DLL and the function, that they could not be had.
void TraceLoadFailure(const char* dll, const char* function, uint32_t code);

// A table of a DLL's functions (WinInetFunctions and its kind), bound once
// for the process. The table names its DLL (kDll) and binds its members in
// Bind(FunctionBinder&). A failure is traced each time the table is asked
// for, naming the missing function, or `wanted`, the function the caller was
// about to use, when the DLL itself could not be loaded.
template <typename Functions>
Result<const Functions*> LoadedFunctions(const char* wanted) {
    struct Loaded {
        Functions functions;
        const char* missing = nullptr;
        uint32_t error = 0;
    };
    static const Loaded loaded = [] {
        Loaded result;
        Result<SystemLibrary> library = SystemLibrary::Load(Functions::kDll);
        if (!library) {
            result.error = library.error();
            return result;
        }
        FunctionBinder bind(*library);
        result.functions.Bind(bind);
        if (!bind.status()) {
            result.error = bind.status().error();
            result.missing = bind.missing();
            return result;
        }
        library->KeepLoaded();
        return result;
    }();
    if (loaded.error == 0) return &loaded.functions;
    TraceLoadFailure(Functions::kDll, loaded.missing != nullptr ? loaded.missing : wanted,
                     loaded.error);
    return SystemError{loaded.error};
}

}  // namespace qv::win32
