/*
 * Maps a dialog's members and controls through CQVDataExchange, and sends progress bar messages to
 * an attached control.
 */
#include "platform/DialogControls.h"

#include <cstdint>

#include "platform/WinDefs.h"

namespace qv {

void CQVProgressCtrl::Attach(DialogWindow& window, int id) {
    m_pWindow = &window;
    m_nId = id;
}

void CQVProgressCtrl::SetRange(int lower, int upper) {
    if (!IsAttached()) return;
    // Both bounds are packed into one lParam: SetRange(0, 100) sends 0x00640000; a lower bound of
    // -1 becomes 0xFFFF.
    const uint32_t range =
        (static_cast<uint32_t>(lower) & 0xFFFFu) | ((static_cast<uint32_t>(upper) & 0xFFFFu) << 16);
    m_pWindow->SendItemMessage(m_nId, PBM_SETRANGE, 0, static_cast<intptr_t>(range));
}

void CQVProgressCtrl::SetRange32(int lower, int upper) {
    if (!IsAttached()) return;
    // The lower bound goes in wParam and the upper in lParam, each at full width.
    m_pWindow->SendItemMessage(m_nId, PBM_SETRANGE32, static_cast<uintptr_t>(static_cast<intptr_t>(lower)),
                               static_cast<intptr_t>(upper));
}

// The bar's reply to PBM_SETPOS, or 0 when not attached.
int CQVProgressCtrl::SetPos(int position) {
    if (!IsAttached()) return 0;
    return static_cast<int>(m_pWindow->SendItemMessage(
        m_nId, PBM_SETPOS, static_cast<uintptr_t>(static_cast<intptr_t>(position)), 0));
}

void ExchangeText(CQVDataExchange& dx, int id, std::string& value) {
    if (dx.m_bSaveAndValidate)
        value = dx.m_pWindow->ItemText(id);
    else
        dx.m_pWindow->SetItemText(id, value);
}

void ExchangeControl(CQVDataExchange& dx, int id, CQVProgressCtrl& control) {
    // Attaches only when the dialog has the item. Otherwise the control stays detached and every
    // setter does nothing.
    if (!control.IsAttached() && dx.m_pWindow->HasItem(id)) control.Attach(*dx.m_pWindow, id);
}

}  // namespace qv
