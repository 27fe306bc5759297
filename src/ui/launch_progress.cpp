/*
 * Wraps a progress dialog as the launcher's LaunchProgressView: creating the view raises the
 * dialog, Update moves the bar and returns false when the dialog reports a skip, and destroying
 * the view removes the window.
 */
#include "ui/launch_progress.h"

namespace {

class LaunchProgressWindow : public LaunchProgressView {
public:
    explicit LaunchProgressWindow(const wxIcon& icon)
        : m_dialog(new XULProgressDialog("Tarnel Browser", "Starting Tarnel Browser...", 50, icon))
    {
        m_dialog->Raise();
    }

    ~LaunchProgressWindow() override
    {
        // Destroy may put off the deletion until the program is idle, so the window is hidden
        // first.
        m_dialog->Hide();
        m_dialog->Destroy();
    }

    bool Update(int value) override
    {
        bool skipped = false;
        m_dialog->Update(value, wxEmptyString, &skipped);
        return !skipped;
    }

private:
    XULProgressDialog* m_dialog;  // a top-level window: destroyed, not deleted
};

}  // namespace

XULProgressDialog::XULProgressDialog(const wxString& title, const wxString& message, int maximum, const wxIcon& icon)
    : wxProgressDialog(title, message, maximum, nullptr, wxPD_AUTO_HIDE | wxPD_CAN_SKIP)
{
    SetIcon(icon);
}

std::unique_ptr<LaunchProgressView> CreateLaunchProgress(const wxIcon& icon)
{
    return std::make_unique<LaunchProgressWindow>(icon);
}
