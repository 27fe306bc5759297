#include "program/app_crash_report.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "app/product.h"
#include "platform/crash_capture.h"
#include "service/crash_report.h"
#include "storage/database.h"

AppCrashReport::AppCrashReport() = default;

AppCrashReport::~AppCrashReport()
{
    Shutdown();
}

void AppCrashReport::FindPending(const wxString& dataFolder)
{
    auto report = std::make_unique<CrashReport>(CrashReport::FolderIn(dataFolder));
    if (!report->IsPending())
        return;
    const wxString logFile = wxFileName(dataFolder, product::kLogFileName).GetFullPath();
    if (report->Build(logFile, QMXDB::FilePath(dataFolder)))
        m_pending = std::move(report);
    else
        report->Discard();
}

void AppCrashReport::CatchFatalSignals(const wxString& dataFolder)
{
    if (!platform::PrepareCrashCapture(CrashReport::FolderIn(dataFolder).utf8_string())) {
        wxLogWarning("crash reports are off: the folder %s cannot be made", CrashReport::FolderIn(dataFolder));
        return;
    }
    platform::InstallFatalSignalHandlers([] {
        if (wxTheApp)
            wxTheApp->OnFatalException();
    });
}

void AppCrashReport::WriteContext()
{
    platform::WriteCrashContext();
}

void AppCrashReport::Offer(const wxIcon& icon, const std::function<bool()>& exiting)
{
    if (!m_pending || m_sender.joinable())
        return;
    // Without a parent of its own the toolkit would make the box a child of
    // the toolbar, which the exit command destroys while the box still
    // waits in its loop (a crash): the box belongs to no window.
    wxGenericMessageDialog box(nullptr,
                               "An internal error has ocurred and a report has been generated. "
                               "Please click OK to upload the report to the server.",
                               "Internal Error", wxOK | wxCANCEL | wxICON_ERROR | wxCENTRE | wxDIALOG_NO_PARENT);
    box.SetIcon(icon);
    box.SetEscapeId(wxID_CANCEL);
    const int answer = box.ShowModal();
    if (exiting())
        return;
    std::unique_ptr<CrashReport> report = std::move(m_pending);
    if (answer != wxID_OK) {
        wxLogMessage("the crash report was not sent: the user declined");
        report->Discard();
        return;
    }
    m_sender = std::thread([report = std::move(report), this] {
        if (report->Send(&m_stop) == 0) {
            wxLogMessage("the crash report was sent");
        } else if (m_stop) {
            // Ended by the program's exit: offered again at the next start.
            wxLogMessage("the crash report was not sent: Tarnel is exiting");
            return;
        } else {
            wxLogError("the crash report could not be sent");
        }
        report->Discard();
    });
}

void AppCrashReport::Shutdown()
{
    m_stop = true;
    if (m_sender.joinable())
        m_sender.join();
}

void CrashIfTestAsks()
{
    wxString how;
    if (!wxGetEnv("TARNEL_TEST_CRASH", &how))
        return;
    wxTheApp->CallAfter([how] {
        wxLogMessage("crashing as the test asks (%s)", how);
        if (how == "abort")
            abort();
        if (how == "segv") {
            // A write to a page that may not be touched: a real fault.
            void* page = mmap(nullptr, size_t(sysconf(_SC_PAGESIZE)), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(page) = 1;
        }
    });
}
