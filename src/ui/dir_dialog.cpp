#include "ui/dir_dialog.h"

#include <algorithm>
#include <condition_variable>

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

// One prompt handed to the GUI thread: queued, then running or cancelled,
// then finished. The waiting caller and the GUI thread share it.
class GuiUserPrompts::Request {
public:
    // The GUI thread takes the request; false when it was cancelled first.
    bool Start()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_state != State::Queued)
            return false;
        m_state = State::Running;
        return true;
    }
    void Finish() { SetState(State::Finished); }
    // Only a prompt that is not on screen yet can be cancelled.
    void Cancel()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_state == State::Queued) {
            m_state = State::Cancelled;
            m_changed.notify_all();
        }
    }
    // Blocks until finished or cancelled; true when the prompt ran.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_state == State::Finished || m_state == State::Cancelled; });
        return m_state == State::Finished;
    }

private:
    enum class State { Queued, Running, Finished, Cancelled };
    void SetState(State state)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = state;
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    State m_state = State::Queued;
};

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

// The desktop's own dialogs (the folder chooser) are not among the toolkit's
// top-level windows, so the one on screen is remembered for Shutdown.
int GuiUserPrompts::ShowOnScreen(wxDialog& dialog)
{
    m_onScreen = &dialog;
    const int result = dialog.ShowModal();
    m_onScreen = nullptr;
    return result;
}

bool GuiUserPrompts::IsShutDown()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shutDown;
}

// The work refers to the caller's variables: it runs only while the caller
// waits (a cancelled request never runs it).
bool GuiUserPrompts::RunOnGuiThread(std::function<void()> work)
{
    auto request = std::make_shared<Request>();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_shutDown || !wxTheApp)
            return false;
        if (!wxThread::IsMain())
            m_waiting.push_back(request);
    }
    if (wxThread::IsMain()) {
        work();
        return true;
    }
    wxTheApp->CallAfter([request, work] {
        if (!request->Start())
            return;
        work();
        request->Finish();
    });
    const bool ran = request->Wait();
    std::lock_guard<std::mutex> lock(m_lock);
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), request), m_waiting.end());
    return ran;
}

void GuiUserPrompts::CancelWaiting()
{
    std::vector<std::shared_ptr<Request>> waiting;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        waiting = m_waiting;
    }
    for (const std::shared_ptr<Request>& request : waiting)
        request->Cancel();
}

void GuiUserPrompts::Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_shutDown = true;
    }
    CancelWaiting();
    if (storage::GetUserPrompts().get() == this)
        storage::SetUserPrompts(nullptr);
    if (!wxThread::IsMain())
        return;
    if (m_onScreen)
        m_onScreen->EndModal(wxID_CANCEL);
    EndModalWindows();
}
