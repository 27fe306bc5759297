/*
 * Puts the storage code's questions to the user and returns the answers to whichever thread asked.
 * Each prompt builds its dialog inside a work item handed to m_calls and shows it through
 * ShowOnScreen, while results travel back in locals captured by reference. Shutdown marks m_calls
 * as ended before it closes dialogs, so a prompt that wakes up can tell a forced cancel from the
 * user's own.
 */
#include "ui/dir_dialog.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/thread.h>

#include "ui/modal_windows.h"

QMXDirDialog::QMXDirDialog(wxWindow* parent, const wxString& startFolder, const wxString& prompt,
                           const wxIcon& icon)
    : wxDirDialog(parent, prompt, startFolder, wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER,
                  wxDefaultPosition, wxDefaultSize, "wxDirCtrl")
{
    if (icon.IsOk())
        SetIcon(icon);
}

std::shared_ptr<GuiUserPrompts> GuiUserPrompts::Install(const wxIcon& icon)
{
    auto prompts = std::make_shared<GuiUserPrompts>(icon);
    storage::SetUserPrompts(prompts);
    return prompts;
}

storage::UserPrompts::Choice GuiUserPrompts::ChooseFolder(const wxString& prompt,
                                                          const wxString& startFolder, wxString& path)
{
    Choice choice = Choice::Unavailable;
    wxString shownPath;
    const bool ran = RunOnGuiThread([&] {
        QMXDirDialog dialog(nullptr, startFolder, prompt, m_icon);
        choice = ShowOnScreen(dialog) == wxID_OK ? Choice::Chosen : Choice::Cancelled;
        shownPath = dialog.GetPath();
    });
    // A dialog ended by Shutdown returns wxID_CANCEL like one the user cancelled, so the shutdown
    // state decides; path then keeps the caller's value.
    if (!ran || IsShutDown())
        return Choice::Unavailable;
    path = shownPath;
    return choice;
}

void GuiUserPrompts::ShowMessage(const wxString& text, const wxString& caption)
{
    // The toolkit's own box, which an exit request can end (the desktop's
    // native one runs a loop of its own).
    RunOnGuiThread([&] {
        wxGenericMessageDialog box(nullptr, text, caption, wxOK | wxCENTRE);
        ShowOnScreen(box);
    });
}

bool GuiUserPrompts::AskToQuit(const wxString& question)
{
    bool quit = true;
    const bool ran = RunOnGuiThread([&] {
        wxGenericMessageDialog box(nullptr, question, "Tarnel", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE);
        box.SetEscapeId(wxID_NO);
        quit = ShowOnScreen(box) == wxID_YES;
    });
    // Shutdown ends the box with wxID_CANCEL, which the comparison above reads as No, so the
    // answer is turned into Yes here; m_quitChosen is then set as well.
    if (!ran || IsShutDown())
        quit = true;
    if (quit)
        m_quitChosen = true;
    return quit;
}

// The desktop's own dialogs (the folder chooser) are not among the toolkit's
// top-level windows, so the one on screen is remembered for Shutdown.
int GuiUserPrompts::ShowOnScreen(wxDialog& dialog)
{
    m_onScreen = &dialog;
    const int result = dialog.ShowModal();
    // The dialog is a local of the caller's work item, so the pointer must not outlive the modal
    // loop.
    m_onScreen = nullptr;
    return result;
}

bool GuiUserPrompts::IsShutDown()
{
    return m_calls.IsShutDown();
}

bool GuiUserPrompts::RunOnGuiThread(const std::function<void()>& work)
{
    return m_calls.Run(work);
}

void GuiUserPrompts::CancelWaiting()
{
    m_calls.CancelWaiting();
}

void GuiUserPrompts::Shutdown()
{
    m_calls.Shutdown();
    // Prompts installed later by someone else stay in place.
    if (storage::GetUserPrompts().get() == this)
        storage::SetUserPrompts(nullptr);
    if (!wxThread::IsMain())
        return;
    if (m_onScreen)
        m_onScreen->EndModal(wxID_CANCEL);
    EndModalWindows();
}
