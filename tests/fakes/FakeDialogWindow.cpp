/*
 * Records what the setup dialog does to its window so tests can check it: control texts, every
 * label text, progress bar messages, messages sent to the window, the system menu and message
 * boxes. Calls that touch the controls or the window first check that the program has not ended.
 * They then do their work through RunOnUiThread, so a call from the worker thread waits for the
 * user-interface loop in RunThread. Label, progress and box changes also go into the platform's
 * shared events list, where their order can be checked against other calls.
 */
#include "tests/fakes/FakeDialogWindow.h"

#include "app/QVKestrionv4SetupDlg.h"

namespace qv::test {

FakeDialogWindow::FakeDialogWindow(FakePlatform& platform, CQVKestrionv4SetupDlg& dialog)
    : platform_(platform), dialog_(dialog) {}

// The window and its controls belong to the user-interface thread: what
// another thread asks of them is done there, as SendMessage does.

void FakeDialogWindow::SetItemText(int id, const std::string& text) {
    platform_.CheckAlive("SetItemText");
    platform_.RunOnUiThread([&] {
        texts[id] = text;
        if (id == IDC_STATIC_FILENAME) {
            labelHistory.push_back(text);
            platform_.events.push_back("label:" + text);
        }
    });
}

std::string FakeDialogWindow::ItemText(int id) {
    std::string text;
    // texts[id] adds an empty entry for an id that was never set, and HasItem reports that id from
    // then on.
    platform_.RunOnUiThread([&] { text = texts[id]; });
    return text;
}

bool FakeDialogWindow::HasItem(int id) {
    bool has = false;
    platform_.RunOnUiThread([&] { has = texts.count(id) != 0 || id == IDC_PROGRESS; });
    return has;
}

intptr_t FakeDialogWindow::SendItemMessage(int id, unsigned msg, uintptr_t wParam,
                                           intptr_t lParam) {
    platform_.CheckAlive("SendItemMessage");
    intptr_t result = 0;
    platform_.RunOnUiThread([&] { result = ItemMessageOnUiThread(id, msg, wParam, lParam); });
    return result;
}

intptr_t FakeDialogWindow::ItemMessageOnUiThread(int id, unsigned msg, uintptr_t wParam,
                                                 intptr_t lParam) {
    itemMessages.push_back(ItemMessage{id, msg, wParam, lParam});
    // Like the real control, setting the position hands back the old one.
    if (id == IDC_PROGRESS && msg == PBM_SETPOS) {
        const int previous = progressPos;
        progressPos = static_cast<int>(wParam);
        platform_.events.push_back("pos:" + std::to_string(progressPos));
        return previous;
    }
    if (id == IDC_PROGRESS && msg == PBM_SETRANGE32) {
        progressRange32 = std::make_pair(static_cast<int>(wParam), static_cast<int>(lParam));
        // Only the maximum, lParam, goes into the event.
        platform_.events.push_back("range32:" + std::to_string(lParam));
        return 0;
    }
    if (id == IDC_PROGRESS && msg == PBM_SETRANGE) {
        // PBM_SETRANGE's lParam packs the minimum in the low word and the maximum in the high
        // word. The default 100u << 16 means 0 to 100, and the old packed range is returned.
        const uint32_t previous = progressRange;
        progressRange = static_cast<uint32_t>(lParam);
        platform_.events.push_back("range:" + std::to_string(progressRange));
        return previous;
    }
    return 0;
}

intptr_t FakeDialogWindow::SendToWindow(unsigned msg, uintptr_t wParam, intptr_t lParam) {
    platform_.CheckAlive("SendToWindow");
    intptr_t result = 0;
    platform_.RunOnUiThread([&] {
        // Recorded before WindowProc runs, so the entry is kept even if the dialog throws.
        windowMessages.emplace_back(msg, wParam);
        result = dialog_.WindowProc(msg, wParam, lParam);
    });
    return result;
}

// A box runs on the thread that asks for it.
int FakeDialogWindow::ShowMessageBox(const std::string& text, const std::string& caption,
                                     unsigned type) {
    platform_.CheckAlive("ShowMessageBox");
    // The false in the record marks a dialog box, as against the app boxes that ShowAppMessageBox
    // records.
    platform_.boxes.push_back(BoxRecord{text, caption, type, false});
    platform_.events.push_back("box:" + text);
    if (boxAnswers.empty()) return 1;
    const int answer = boxAnswers.front();
    boxAnswers.pop_front();
    return answer;
}

void FakeDialogWindow::AppendSystemMenuItem(unsigned flags, unsigned id, const std::string& text) {
    systemMenu.push_back(MenuItem{flags, id, text});
}

}  // namespace qv::test
