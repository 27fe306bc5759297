/*
 * Opens files, folders and URLs with the desktop's default application, starts programs, and asks
 * the file manager over D-Bus to show a file. The functions that report a result give 0 or an
 * errno value. Programs are started without waiting, so 0 says that the start went through, not
 * that the program succeeded.
 */
#include "platform/desktop_open.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/regex.h>
#include <wx/utils.h>
#include <sdbus-c++/sdbus-c++.h>

#include "platform/file_url.h"

namespace platform {
namespace {

// xdg-open hands a URL or a path to the desktop's default application.
int RunOpener(const wxString& target)
{
    wxString path, opener;
    if (!wxGetEnv("PATH", &path) || !wxFindFileInPath(&opener, path, "xdg-open"))
        return ENOENT;
    const wxString args[] = {opener, target};
    // Holds pointers into the strings of args, which must stay alive and unchanged until wxExecute
    // returns; the null ends the list.
    std::vector<const wchar_t*> argv;
    for (const wxString& a : args)
        argv.push_back(a.wc_str());
    argv.push_back(nullptr);
    if (wxExecute(argv.data(), wxEXEC_ASYNC) <= 0)
        return errno != 0 ? errno : ENOEXEC;
    return 0;
}

int Execute(const wxArrayString& args)
{
    std::vector<const wchar_t*> argv;
    for (const wxString& a : args)
        argv.push_back(a.wc_str());
    argv.push_back(nullptr);
    // Cleared so that an older error is not reported as this one; ENOEXEC stands in when wxExecute
    // fails without setting errno.
    errno = 0;
    if (wxExecute(argv.data(), wxEXEC_ASYNC) <= 0)
        return errno != 0 ? errno : ENOEXEC;
    return 0;
}

// Only params is split, by Unix quoting rules: -a "b c" gives two arguments. The program goes in
// whole, so blanks in its path do no harm.
int RunProgram(const wxString& program, const wxString& params)
{
    wxArrayString args = wxCmdLineParser::ConvertStringToArgs(params, wxCMD_LINE_SPLIT_UNIX);
    args.Insert(program, 0);
    return Execute(args);
}

}  // namespace

// Takes an absolute path only, so PATH is not searched.
int StartProgram(const wxString& program)
{
    if (!wxIsAbsolutePath(program))
        return EINVAL;
    wxArrayString args;
    args.Add(program);
    return Execute(args);
}

// True for "mailto:x"; false for "/a:b", which has no scheme at its start.
bool LooksLikeUrl(const wxString& target)
{
    static const wxRegEx scheme("^[A-Za-z][A-Za-z0-9+.-]*:", wxRE_EXTENDED);
    return scheme.Matches(target) && !wxIsAbsolutePath(target);
}

// The order of the checks matters: with params the target is a program to run, and a URL has to be
// recognised before the existence check, which it would fail.
int OpenWithDesktop(const wxString& target, const wxString& params)
{
    if (target.empty())
        return EINVAL;
    if (!params.empty())
        return RunProgram(target, params);
    if (LooksLikeUrl(target))
        return RunOpener(target);
    if (!wxFileName::Exists(target))
        return ENOENT;
    // An absolute path can never be read as an option of the opener.
    wxFileName file(target);
    file.MakeAbsolute();
    return RunOpener(file.GetFullPath());
}

int ShowInFileManager(const wxString& file)
{
    try {
        std::unique_ptr<sdbus::IConnection> bus = sdbus::createSessionBusConnection();
        // Declared after bus, so it is destroyed before the connection it uses.
        std::unique_ptr<sdbus::IProxy> manager =
            sdbus::createProxy(*bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
        const std::vector<std::string> uris{std::string(FileUrl(file).utf8_str())};
        // Blocks the calling thread until the file manager answers, for at most five seconds. The
        // empty string is the call's startup id.
        manager->callMethod("ShowItems")
            .onInterface("org.freedesktop.FileManager1")
            .withTimeout(std::chrono::seconds(5))
            .withArguments(uris, std::string());
        return 0;
    } catch (const sdbus::Error&) {
        // A missing session bus, no file manager and a timeout all end here with the same code.
        return EHOSTUNREACH;
    }
}

}  // namespace platform
