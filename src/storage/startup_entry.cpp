#include "storage/startup_entry.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/utils.h>

#include "app/product.h"
#include "platform/front_end_runtime.h"
#include "platform/private_folder.h"

namespace startup {
namespace {

wxString ConfigHome()
{
    wxString value;
    if (wxGetEnv("XDG_CONFIG_HOME", &value) && wxIsAbsolutePath(value))
        return value;
    if (!wxGetEnv("HOME", &value) || value.empty())
        return wxString();
    return value + "/.config";
}

// Characters that make the Exec key quote an argument.
bool IsReserved(wxUniChar c)
{
    static const wxString reserved = " \t\n\"'\\><~|&;$*?#()`";
    return reserved.Find(c) != wxNOT_FOUND;
}

wxString QuoteArgument(const wxString& argument)
{
    bool quote = false;
    for (wxUniChar c : argument)
        quote = quote || IsReserved(c);
    wxString result = quote ? "\"" : "";
    for (wxUniChar c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            result += '\\';
        if (c == '%')
            result += '%';  // "%%" is a literal percent sign, not a field code
        result += c;
    }
    if (quote)
        result += '"';
    return result;
}

// The escapes of a desktop-entry string value, applied after the quoting.
wxString EscapeStringValue(const wxString& value)
{
    wxString result;
    for (wxUniChar c : value) {
        if (c == '\\')
            result += "\\\\";
        else if (c == '\n')
            result += "\\n";
        else if (c == '\t')
            result += "\\t";
        else if (c == '\r')
            result += "\\r";
        else
            result += c;
    }
    return result;
}

}  // namespace

wxString LoginEntryPath()
{
    const wxString configHome = ConfigHome();
    if (configHome.empty())
        return wxString();
    return configHome + "/autostart/" + product::kAppName + ".desktop";
}

wxString RunningProgramPath()
{
    const wxString path = platform::RunningProgramPath();
    return path.empty() ? wxString("tarnel") : path;
}

wxString ExecKeyValue(const wxString& program)
{
    return EscapeStringValue(QuoteArgument(program));
}

wxString LoginEntryText(const wxString& program)
{
    return wxString("[Desktop Entry]\n")
        + "Type=Application\n"
        + "Name=" + product::kAppName + "\n"
        + "Exec=" + ExecKeyValue(program) + "\n"
        + "X-GNOME-Autostart-enabled=true\n";
}

bool AddLoginEntry()
{
    const wxString path = LoginEntryPath();
    if (path.empty() || !platform::MakePrivateFolder(wxFileName(path).GetPath()))
        return false;
    // Written beside the entry and renamed over it, so a reader never sees a
    // half-written entry. Plain system calls: a failure stays silent.
    const std::string target(path.fn_str());
    const std::string temporary = target + ".tmp";
    const std::string text = LoginEntryText(RunningProgramPath()).utf8_string();
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.length()) == static_cast<ssize_t>(text.length());
    if (close(fd) != 0 || !written || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool RemoveLoginEntry()
{
    const wxString path = LoginEntryPath();
    if (path.empty())
        return true;
    return unlink(path.fn_str()) == 0 || errno == ENOENT;
}

}  // namespace startup
