/*
 * Drives one installation run from the command line. OnInitDialog reads the program path, the mode
 * and, in setup mode only, a URL, then runs setup, manual or update mode. Setup and manual mode
 * recover an interrupted run, close Internet Explorer, load the server's manifest, size the
 * progress bar and hand the run to a worker thread. Update mode runs inline and always exits. The
 * worker reports back through ShowFileName, ReportProgress and ReportComplete, and the last two
 * send private messages that WindowProc turns into bar positions.
 */
#include "app/QVKestrionv4SetupDlg.h"

#include <vector>

#include "install/InstallThread.h"
#include "manifest/FileInfo.h"
#include "install/LoadServerInfo.h"
#include "install/RecoverInterruptedRun.h"
#include "install/ReleaseProgress.h"
#include "platform/Format.h"
#include "system/DebugLog.h"
#include "system/ProcessList.h"
#include "install/UpdateStaging.h"

namespace {

const char kQuestionCaption[] = "Kestrion4.0 ";
const char kStartText[] =
    "Kestrionv4.0 설치를 시작합니다.\n\n"
    "사용중인 Internet Explorer가 모두 종료 됩니다.";
const char kSaveWorkText[] =
    "작업중인 Internet Explorer를 저장하여 주시기 바랍니다.\n\n"
    "확인시 작업중인 Internet Explorer가 모두 종료 됩니다.\n";

}  // namespace

CQVKestrionv4SetupDlg::CQVKestrionv4SetupDlg()
    : m_hIcon(qv::GetPlatform().LoadAppIcon(IDR_MAINFRAME)) {
    // The constructing thread becomes the user-interface thread that every later check compares
    // against, so the dialog must be built on that thread.
    m_uiThread.Claim();
}

void CQVKestrionv4SetupDlg::DoDataExchange(qv::CQVDataExchange& dx) {
    qv::ExchangeText(dx, IDC_STATIC_FILENAME, m_strFileName);
    qv::ExchangeControl(dx, IDC_PROGRESS, m_Progress);
}

bool CQVKestrionv4SetupDlg::UpdateData(bool bSaveAndValidate) {
    if (m_pWindow == nullptr) return false;
    qv::CQVDataExchange dx(*m_pWindow, bSaveAndValidate);
    DoDataExchange(dx);
    return true;
}

intptr_t CQVKestrionv4SetupDlg::WindowProc(unsigned message, uintptr_t wParam, intptr_t) {
    m_uiThread.Check("WindowProc");
    if (message == WM_SETUP_PROGRESS)
        m_Progress.SetPos(static_cast<int>(wParam));
    else if (message == WM_SETUP_COMPLETE)
        m_Progress.SetPos(m_nByteRange > 0 ? m_nByteRange : m_nFileCount);
    return 0;
}

bool CQVKestrionv4SetupDlg::CanClose() const {
    m_uiThread.Check("CanClose");
    return !m_bInstalling;
}

qv::Status CQVKestrionv4SetupDlg::StartWorker(std::function<unsigned()> procedure) {
    m_uiThread.Check("StartWorker");
    const qv::Status started = qv::GetPlatform().BeginThread(
        [this, procedure = std::move(procedure)] {
            // The claim is the worker's first step, so CheckWorkerSide checks the worker only from
            // here on.
            m_workerThread.Claim();
            return procedure();
        });
    // m_bInstalling becomes true only when the thread actually began, and from then on CanClose
    // refuses.
    m_bInstalling = static_cast<bool>(started);
    return started;
}

void CQVKestrionv4SetupDlg::CheckWorkerSide(const char* what) const {
    // Until the worker has claimed its side, these operations may be called only from the
    // user-interface thread.
    if (m_workerThread.IsClaimed())
        m_workerThread.Check(what);
    else
        m_uiThread.Check(what);
}

void CQVKestrionv4SetupDlg::ShowFileName(const std::string& name) {
    CheckWorkerSide("ShowFileName");
    m_strFileName = name;
    // With no window attached, UpdateData does nothing, and the new name stays only in
    // m_strFileName.
    UpdateData(false);
}

void CQVKestrionv4SetupDlg::ReportProgress(int position) {
    CheckWorkerSide("ReportProgress");
    m_pWindow->SendToWindow(WM_SETUP_PROGRESS, static_cast<uintptr_t>(position), 0);
}

void CQVKestrionv4SetupDlg::ReportComplete() {
    CheckWorkerSide("ReportComplete");
    m_pWindow->SendToWindow(WM_SETUP_COMPLETE, 0, 0);
}

int CQVKestrionv4SetupDlg::ShowAppBox(const std::string& text) {
    CheckWorkerSide("ShowAppBox");
    return qv::GetPlatform().ShowAppMessageBox(text, MB_OK);
}

void CQVKestrionv4SetupDlg::AddAboutBoxToSystemMenu() {
    if (!m_pWindow->HasSystemMenu()) return;
    const std::string about = qv::GetPlatform().LoadResourceString(IDS_ABOUTBOX);
    // When the resource string is empty, neither the separator nor the item is added.
    if (about.empty()) return;
    m_pWindow->AppendSystemMenuItem(MF_SEPARATOR, 0, std::string());
    m_pWindow->AppendSystemMenuItem(MF_STRING, IDM_ABOUTBOX, about);
}

void CQVKestrionv4SetupDlg::SetWindowIcons() {
    const intptr_t icon = reinterpret_cast<intptr_t>(m_hIcon);
    m_pWindow->SendToWindow(WM_SETICON, ICON_BIG, icon);
    m_pWindow->SendToWindow(WM_SETICON, ICON_SMALL, icon);
}

void CQVKestrionv4SetupDlg::Exit() { qv::ExitProgram(0); }

bool CQVKestrionv4SetupDlg::OnInitDialog() {
    m_uiThread.Check("OnInitDialog");
    // The framework's first exchange: empties the label, attaches the bar.
    UpdateData(false);
    AddAboutBoxToSystemMenu();
    SetWindowIcons();

    WriteDebugLog("1");
    m_strAppPath.clear();
    m_strURL.clear();
    m_strType.clear();

    const std::vector<std::string> args = qv::GetPlatform().CommandLineArguments();
    // Exit does not return, so args[1] below is read only when it exists.
    if (args.size() <= 1) Exit();
    WriteDebugLog("2");
    m_strAppPath = args[0];
    m_strType = args[1];
    WriteDebugLog("3");
    // In update and manual mode m_strURL stays empty even when a third argument is given.
    if (m_strType == "setup" && args.size() > 2) m_strURL = args[2];

    m_strMessage = qv::Format("AppPath: %s, Type: %s, URL: %s", m_strAppPath.c_str(),
                              m_strType.c_str(), m_strURL.c_str());
    WriteDebugLog(m_strMessage.c_str());

    if (m_strType == "setup")
        RunSetupMode();
    else if (m_strType == "update")
        RunUpdateMode();
    else if (m_strType == "manual")
        RunManualMode();
    else
        Exit();
    return true;
}

void CQVKestrionv4SetupDlg::RunSetupMode() {
    // The second box appears only after a yes to the first. A no to either box shows the
    // cancellation notice and exits.
    if (m_pWindow->ShowMessageBox(kStartText, kQuestionCaption, MB_YESNO) != IDYES ||
        m_pWindow->ShowMessageBox(kSaveWorkText, kQuestionCaption, MB_YESNO) != IDYES) {
        m_pWindow->ShowMessageBox("Kestrionv4.0  설치가 취소 되었습니다.\n", "Kestrion4.0", MB_OK);
        Exit();
    }
    StartInstallation();
}

void CQVKestrionv4SetupDlg::RunManualMode() {
    ShowAppBox("여기여기");
    m_pWindow->ShowMessageBox(kStartText, kQuestionCaption, MB_OK);
    StartInstallation();
}

void CQVKestrionv4SetupDlg::StartInstallation() {
    qv::RecoverInterruptedRun();
    WriteDebugLog("Kestrionv4.0 iexplore.exe 종료");
    KillProcessByName("iexplore.exe", true);

    // The runtime row is filled before the manifest loads. LocalPathFor later reads the leading
    // number of strDestDir as a special-folder id.
    FileInfo& runtime = g_FileInfo[RUNTIME_SLOT];
    runtime.strDestDir = "11";
    runtime.strURL = "ks_vcredist_x86.exe";
    runtime.strName = "ks_vcredist_x86.exe";

    if (LoadServerInfo(this) != LOAD_SERVER_INFO_OK) {
        ShowAppBox("서버 정보 로드에 실패 하였습니다.");
        Exit();
    }
    // ReleaseProgress decides whether the bar counts bytes or files.
    const qv::ReleaseProgress progress(m_nFileCount);
    if (progress.ByBytes()) {
        // A release's bytes do not fit the 16-bit range of the older message.
        m_nByteRange = progress.Range();
        m_Progress.SetRange32(0, m_nByteRange);
    } else {
        m_Progress.SetRange(0, m_nFileCount);
    }
    // CheckFiles runs on this thread before the worker starts, and after the hand-over the file
    // table and m_nFileCount are read-only.
    StartInstallThread(this);
}

void CQVKestrionv4SetupDlg::RunUpdateMode() {
    qv::RecoverInterruptedRun();
    if (LoadServerInfo(this) != LOAD_SERVER_INFO_OK) Exit();
    // Only a result of 1 shows the reboot notice, and the program exits either way.
    if (RunUpdate(this) == 1)
        ShowAppBox("Kestrionv4 업그레이드가 진행 되었습니다.\n\n변경사항은 재부팅 후, 적용 됩니다.");
    Exit();
}
