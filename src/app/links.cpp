/*
 * Sends what is to be opened to its place: front-end pages are posted as a command to the
 * application, other links are opened by the desktop on the main thread. RunSystemCommand blocks
 * its caller until that work has run or StopSystemCommands cancels it.
 */
#include "app/links.h"

#include <cerrno>

#include <wx/log.h>

#include "app/app_commands.h"
#include "app/main_thread_calls.h"
#include "app/notifications.h"
#include "platform/desktop_open.h"

namespace {

MainThreadCalls& SystemCommandCalls()
{
    // One shared object, so that the shutdown reaches the very calls RunSystemCommand is waiting
    // for.
    static MainThreadCalls calls;
    return calls;
}

bool IsFrontEndPage(const wxString& url)
{
    // Matched anywhere in the url, so a leading path or a query string makes no difference.
    for (const char* page : {"records.php", "stats.php", "config.php", "demo.php"})
        if (url.Contains(page))
            return true;
    return false;
}

}  // namespace

int RunSystemCommand(const wxString& command, const wxString& params)
{
    // Deep copies: the work runs on the main thread while this one waits.
    const wxString target = command.Clone();
    const wxString arguments = params.Clone();
    // Keeps this value when Run returns without running the work, so a cancelled call takes the
    // failure path below.
    int error = ECANCELED;
    SystemCommandCalls().Run([&] { error = platform::OpenWithDesktop(target, arguments); });
    if (error == 0)
        return 0;
    wxLogSysError(error, "ShellExecute failed cmd %s params %s", command, params);
    notify::Get()->ShowMessage("<font color='#ff0000'><b>Error:</b> Failed to execute system command. "
                               "Please restart Tarnel and try again.</font>",
                               "Error...");
    return -1;
}

void StopSystemCommands()
{
    SystemCommandCalls().Shutdown();
}

void OpenLink(const wxString& url)
{
    if (IsFrontEndPage(url)) {
        appcmd::Post(CMD_OPEN_BROWSER, url);
        wxLogMessage("sent open browser cmd");
        return;
    }
    RunSystemCommand(url, wxString());
}

wxString StatusTextWithLink(const wxString& text, const wxString& link)
{
    if (link.empty())
        return text;
    return text + ". <a href='" + link + "'>More</a>.";
}

void SetStatusText(const wxString& text, const wxString& link)
{
    appcmd::Post(CMD_TOOLBAR_STATUS, StatusTextWithLink(text, link));
}
