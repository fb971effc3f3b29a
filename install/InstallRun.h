#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Platform.h"

namespace qv {

// What the installation routines need from whoever runs them: the run's
// state, and the few ways to show progress. The dialog is one; a test is
// another.
//
// Threads: the file count, type and URL are set before the worker starts and
// are read-only after it; the message and file name are the worker's from
// then on.
class InstallRun {
public:
    virtual ~InstallRun() = default;

    // Starts procedure as the installation worker.
    [[nodiscard]] virtual Status StartWorker(std::function<unsigned()> procedure) = 0;
    // Shows name as the file being installed.
    virtual void ShowFileName(const std::string& name) = 0;
    // Moves the progress to position; the progress full.
    virtual void ReportProgress(int position) = 0;
    virtual void ReportComplete() = 0;
    // An application box: the application's title, OK.
    virtual int ShowAppBox(const std::string& text) = 0;

    int32_t m_nFileCount = 0;
    std::string m_strType;
    std::string m_strURL;
    std::string m_strMessage;
    std::string m_strFileName;

protected:
    InstallRun() = default;
    InstallRun(const InstallRun&) = default;
    InstallRun& operator=(const InstallRun&) = default;
};

}  // namespace qv
