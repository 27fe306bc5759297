// Starts the toolkit with a display (run under xvfb-run) and an active event
// loop, then runs the tests on the GUI thread.
#include <clocale>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

class GuiTestApp : public wxApp {
public:
    // No command line to parse: GoogleTest took its own options.
    bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new GuiTestApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    if (!wxTheApp->CallOnInit())
        return 2;
    wxInitAllImageHandlers();
    // Log lines go to the terminal, never into message boxes.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    int result = 0;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        result = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
