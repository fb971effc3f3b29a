#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "install/InstallRun.h"
#include "platform/DialogControls.h"
#include "platform/Platform.h"
#include "platform/ThreadOwner.h"
#include "platform/WinDefs.h"
#include "res/resource.h"

// The dialog's private messages, sent by the installation worker.
constexpr unsigned WM_SETUP_PROGRESS = WM_USER + 100;  // wParam: the bar's new position
constexpr unsigned WM_SETUP_COMPLETE = WM_USER + 101;  // the bar full

// The progress dialog, and the holder of the run's shared state that every
// routine of the program is handed.
//
// Two threads share it without a lock. The user-interface thread owns it
// until it starts the installation worker; from then on the file table,
// m_nFileCount, m_strType and m_strURL are read-only, the worker owns
// m_strFileName and m_strMessage, and the worker reaches the window only
// through the operations marked as the worker's below, each of which waits
// until the user-interface thread has done it, as SendMessage does.
class CQVKestrionv4SetupDlg : public qv::InstallRun {
public:
    enum { IDD = IDD_QVKESTRIONV4SETUP_DIALOG };

    CQVKestrionv4SetupDlg();
    ~CQVKestrionv4SetupDlg() override = default;

    // Binds the dialog to its window before OnInitDialog runs.
    void AttachWindow(qv::DialogWindow& window) { m_pWindow = &window; }
    qv::DialogWindow* GetWindow() const { return m_pWindow; }

    // --- The user-interface thread's ---
    virtual void DoDataExchange(qv::CQVDataExchange& dx);
    virtual intptr_t WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam);
    // The program's main routine: reads the command line and runs the mode.
    // Returns only in setup and manual mode, once the worker runs.
    virtual bool OnInitDialog();
    bool UpdateData(bool bSaveAndValidate = true);
    // While the worker installs, the user may not close the dialog.
    bool CanClose() const;
    // Starts procedure as the installation worker, which owns what the
    // hand-over gives it from its first step on.
    [[nodiscard]] qv::Status StartWorker(std::function<unsigned()> procedure) override;

    // --- The worker's, and the user-interface thread's when there is no worker ---
    // Shows name in the label.
    void ShowFileName(const std::string& name) override;
    // Moves the bar to position (WM_SETUP_PROGRESS); the bar full (WM_SETUP_COMPLETE).
    void ReportProgress(int position) override;
    void ReportComplete() override;
    // An application box: owned by the dialog, the application's title, OK.
    int ShowAppBox(const std::string& text) override;

    // The user-interface thread's.
    qv::CQVProgressCtrl m_Progress;
    qv::IconHandle m_hIcon;
    // Written by the user-interface thread before the hand-over; read-only after it.
    std::string m_strAppPath;

private:
    void AddAboutBoxToSystemMenu();
    void SetWindowIcons();
    void RunSetupMode();
    void RunManualMode();
    void RunUpdateMode();
    void StartInstallation();
    [[noreturn]] void Exit();
    // The thread that may call a worker's operation now.
    void CheckWorkerSide(const char* what) const;

    qv::DialogWindow* m_pWindow = nullptr;
    bool m_bInstalling = false;  // the user-interface thread's
    // The bar's range when it counts the release's bytes; 0 when it counts
    // files. Set before the hand-over, read-only after it.
    int m_nByteRange = 0;
    qv::ThreadOwner m_uiThread;
    qv::ThreadOwner m_workerThread;
};
