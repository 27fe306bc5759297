/*
 * Pumps the active event loop for window tests and reaches into modal dialogs. A modal call blocks
 * its caller, so ActOnModal goes first: it queues a search that runs once the dialog's own loop
 * turns, and the callback can then use AnswerDialog.
 */
#include "gui/gui_test_support.h"

#include <chrono>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

namespace guitest {

void Flush()
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (loop && loop->Pending())
        loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // The condition gets one last check at the deadline, so work finished in the final turn
        // still counts.
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->DispatchTimeout(5);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
    return true;
}

std::vector<CommandReceiver::Received> Commands::Take()
{
    // The drained list is treated as cumulative: with m_seen at 3 and five entries held, the last
    // two are returned and m_seen becomes 5.
    const auto& all = m_receiver.Drain();
    std::vector<CommandReceiver::Received> fresh(all.begin() + m_seen, all.end());
    m_seen = all.size();
    return fresh;
}

namespace {

void LookForModal(std::function<void(wxDialog*)> act, int triesLeft)
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal()) {
            act(dialog);
            return;
        }
    }
    // Starting from 1000 tries with 5 ms sleeps, the search lasts at least five seconds, then ends
    // without calling act.
    if (triesLeft > 0) {
        wxMilliSleep(5);
        wxTheApp->CallAfter([act, triesLeft] { LookForModal(act, triesLeft - 1); });
    }
}

}  // namespace

void ActOnModal(std::function<void(wxDialog*)> act)
{
    wxTheApp->CallAfter([act] { LookForModal(act, 1000); });
}

bool AnswerDialog(wxDialog* dialog, int buttonId)
{
    if (buttonId == 0) {
        dialog->Close();
        return true;
    }
    auto* button = wxDynamicCast(dialog->FindWindow(buttonId), wxButton);
    if (!button)
        return false;
    wxCommandEvent press(wxEVT_BUTTON, buttonId);
    press.SetEventObject(button);
    button->ProcessWindowEvent(press);
    return true;
}

UiSettings FakeSettings::Access()
{
    UiSettings access;
    // The lambdas capture this, so the FakeSettings must outlive the returned access; later field
    // changes show at the next call.
    access.notificationsDisabled = [this] { return notificationsDisabled; };
    access.setNotificationsDisabled = [this](bool disabled) { notificationsDisabled = disabled; };
    access.browserUi = [this] { return browserUi; };
    access.httpPort = [this] { return httpPort; };
    access.recordDir = [this] { return recordDir; };
    return access;
}

}  // namespace guitest
