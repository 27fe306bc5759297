#include "platform/front_end_runtime.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/tokenzr.h>
#include <wx/utils.h>

namespace platform {
namespace {

bool IsExecutableFile(const wxString& path)
{
    struct stat st {};
    return ::stat(path.fn_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.fn_str(), X_OK) == 0;
}

wxString Environment(const char* name)
{
    wxString value;
    wxGetEnv(name, &value);
    return value;
}

// True when entry of a no_proxy list exempts 127.0.0.1.
bool ExemptsLoopback(wxString entry)
{
    entry.Trim(true).Trim(false);
    if (entry == "*" || entry == "127.0.0.1" || entry.IsSameAs("localhost", false))
        return true;
    const wxString address = entry.BeforeFirst('/');
    long bits = 32;
    if (entry.Contains("/") && !entry.AfterFirst('/').ToLong(&bits))
        return false;
    in_addr network {};
    if (bits < 0 || bits > 32 || ::inet_pton(AF_INET, address.utf8_str(), &network) != 1)
        return false;
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    return (ntohl(network.s_addr) & mask) == (INADDR_LOOPBACK & mask);
}

}  // namespace

wxString RunningProgramPath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return wxString();
    buffer[length] = '\0';
    return wxString(buffer, *wxConvFileName);
}

wxString RunningProgramFolder()
{
    return RunningProgramPath().BeforeLast('/');
}

wxString FindExecutableInPath(const wxString& name, const wxString& pathVariable)
{
    wxStringTokenizer folders(pathVariable, ":", wxTOKEN_STRTOK);
    while (folders.HasMoreTokens()) {
        const wxString candidate = folders.GetNextToken() + "/" + name;
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return wxString();
}

wxString FindFrontEndRuntime(const wxString& programFolder, const wxString& pathVariable)
{
    const wxString own = programFolder + "/tarnel-browser";
    if (!programFolder.empty() && IsExecutableFile(own))
        return own;
    for (const char* name : {"xulrunner", "firefox"}) {
        const wxString found = FindExecutableInPath(name, pathVariable);
        if (!found.empty())
            return found;
    }
    return wxString();
}

wxString FindFrontEndRuntime()
{
    const wxString chosen = Environment("TARNEL_BROWSER");
    if (!chosen.empty())
        return IsExecutableFile(chosen) ? chosen : wxString();
    return FindFrontEndRuntime(RunningProgramFolder(), Environment("PATH"));
}

bool ProxyEnabled()
{
    if (Environment("http_proxy").empty() && Environment("HTTP_PROXY").empty())
        return false;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        wxStringTokenizer entries(Environment(name), ",", wxTOKEN_STRTOK);
        while (entries.HasMoreTokens())
            if (ExemptsLoopback(entries.GetNextToken()))
                return false;
    }
    return true;
}

bool NetworkPresent()
{
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return false;
    bool present = false;
    for (const ifaddrs* i = interfaces; i && !present; i = i->ifa_next) {
        const unsigned flags = i->ifa_flags;
        present = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    }
    ::freeifaddrs(interfaces);
    return present;
}

}  // namespace platform
