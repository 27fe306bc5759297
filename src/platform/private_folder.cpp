#include "platform/private_folder.h"

#include <cerrno>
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

wxString RuntimeFolder()
{
    wxString base;
    if (!wxGetEnv("XDG_RUNTIME_DIR", &base) || base.empty() || !wxIsAbsolutePath(base))
        base = wxFileName::GetTempDir() + wxString::Format("/tarnel-%lu", (unsigned long)getuid());
    else
        base += "/Tarnel";
    if (!MakePrivateFolder(base))
        return wxString();
    struct stat st;
    if (lstat(base.fn_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()
        || (st.st_mode & 077) != 0)
        return wxString();
    return base;
}

}  // namespace platform
