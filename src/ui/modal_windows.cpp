/*
 * Walks the toolkit's list of top-level windows and ends each modal dialog among them as
 * cancelled.
 */
#include "ui/modal_windows.h"

#include <wx/dialog.h>
#include <wx/toplevel.h>

void EndModalWindows()
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(window, wxDialog);
        if (dialog && dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
    }
}
