// The window that shows while the library window's runtime starts: its
// title and text, the updates the launcher sends, and that it goes away
// with its owner.
#include <gtest/gtest.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>

#include "gui/gui_test_support.h"
#include "ui/launch_progress.h"

namespace {

wxProgressDialog* ShownProgressWindow()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxProgressDialog*>(window); dialog && dialog->IsShown())
            return dialog;
    return nullptr;
}

}  // namespace

TEST(LaunchProgressTest, ShowsTheStartAndGoesWithItsOwner)
{
    auto progress = CreateLaunchProgress(wxIcon());
    guitest::Flush();
    wxProgressDialog* dialog = ShownProgressWindow();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetTitle(), "Tarnel Browser");
    EXPECT_EQ(dialog->GetMessage(), "Starting Tarnel Browser...");
    EXPECT_EQ(dialog->GetRange(), 50);
    for (int attempt = 0; attempt < 50; ++attempt)
        EXPECT_TRUE(progress->Update(attempt));
    EXPECT_EQ(dialog->GetValue(), 49);
    progress.reset();
    guitest::Flush();
    EXPECT_EQ(ShownProgressWindow(), nullptr);
}
