#pragma once
// What the browser front end's launcher asks of the system: where its
// runtime is, whether a proxy would stand between the runtime and the local
// web API, and whether the machine is on a network. Any thread.
#include <wx/string.h>

namespace platform {

// The full path of the running program, and its folder; empty when the
// system does not tell.
wxString RunningProgramPath();
wxString RunningProgramFolder();

// The full path of an executable regular file called name in one of the
// folders of pathVariable (entries separated by ':'); empty when none.
wxString FindExecutableInPath(const wxString& name, const wxString& pathVariable);

// The front end's runtime: our own "tarnel-browser" in programFolder, else
// "xulrunner", else "firefox" found in pathVariable. Empty when none.
wxString FindFrontEndRuntime(const wxString& programFolder, const wxString& pathVariable);
// The same for the running program and its PATH; the environment variable
// TARNEL_BROWSER, when set, names the runtime instead (an executable file).
wxString FindFrontEndRuntime();

// True when a proxy is set (http_proxy or HTTP_PROXY not empty) and
// no_proxy / NO_PROXY does not exempt 127.0.0.1 ("*", "127.0.0.1",
// "localhost" or a 127.x.x.x/n block covering it).
bool ProxyEnabled();

// True when at least one interface other than loopback is up and running.
bool NetworkPresent();

}  // namespace platform
