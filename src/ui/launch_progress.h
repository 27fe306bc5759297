#pragma once
// XULProgressDialog: the small window shown while the browser front end's
// runtime starts, with a Skip button that hides it (the launch goes on).
#include <memory>

#include <wx/icon.h>
#include <wx/progdlg.h>

#include "frontend/xul_if.h"

class XULProgressDialog : public wxProgressDialog {
public:
    XULProgressDialog(const wxString& title, const wxString& message, int maximum, const wxIcon& icon);
};

// The launcher's progress window: XULProgressDialog "Tarnel Browser",
// "Starting Tarnel Browser...", maximum 50, raised. GUI thread.
std::unique_ptr<LaunchProgressView> CreateLaunchProgress(const wxIcon& icon);
