#include "platform/private_folder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/utils.h>

namespace platform {

bool MakePrivateFolder(const wxString& path)
{
    if (path.empty())
        return false;
    if (wxDirExists(path))
        return true;
    wxFileName dir = wxFileName::DirName(path);
    // Create one level at a time so every new parent is private as well.
    wxString built = dir.GetVolume().empty() ? "/" : dir.GetVolume() + wxFileName::GetVolumeSeparator() + "/";
    for (const wxString& part : dir.GetDirs()) {
        built += part;
        if (!wxDirExists(built) && mkdir(built.fn_str(), 0700) != 0 && errno != EEXIST)
            return false;
        built += "/";
    }
    return wxDirExists(path);
}

wxString RuntimeFolder(bool create, wxString* problem, bool* missing)
{
    if (missing)
        *missing = false;
    wxString base;
    if (!wxGetEnv("XDG_RUNTIME_DIR", &base) || base.empty() || !wxIsAbsolutePath(base))
        base = wxFileName::GetTempDir() + wxString::Format("/tarnel-%lu", (unsigned long)getuid());
    else
        base += "/Tarnel";
    auto refuse = [&](const wxString& why) {
        if (problem)
            *problem = base + ": " + why;
        return wxString();
    };
    struct stat st;
    if (lstat(base.fn_str(), &st) != 0) {
        if (!create) {
            if (missing)
                *missing = errno == ENOENT;
            return refuse("no such folder");
        }
        if (!MakePrivateFolder(base) || lstat(base.fn_str(), &st) != 0)
            return refuse(wxString("cannot be created: ") + strerror(errno));
    }
    if (!S_ISDIR(st.st_mode))
        return refuse("not a folder");
    if (st.st_uid != getuid())
        return refuse("owned by another user");
    // Ours, but others may enter (made so by hand or by an older version).
    if ((st.st_mode & 077) != 0 && chmod(base.fn_str(), 0700) != 0)
        return refuse(wxString("cannot be made private: ") + strerror(errno));
    return base;
}

}  // namespace platform
