/*
 * Works out per-user folders from the environment and, for documents, from the desktop's
 * user-dirs.dirs file. Each public function takes a configured absolute path first and falls back
 * to a fixed place under HOME. An empty string means no folder could be determined; nothing is
 * created on disk.
 */
#include "platform/data_folder.h"

#include <wx/filename.h>
#include <wx/textfile.h>
#include <wx/utils.h>

namespace platform {
namespace {

// An unset variable and one set to nothing both give an empty string, so callers treat them alike.
wxString EnvValue(const char* name)
{
    wxString value;
    if (!wxGetEnv(name, &value))
        return wxString();
    return value;
}

// XDG base folders must be absolute; a relative value is ignored.
wxString XdgFolder(const char* variable, const wxString& homeRelative)
{
    wxString value = EnvValue(variable);
    if (!value.empty() && wxIsAbsolutePath(value))
        return value;
    wxString home = EnvValue("HOME");
    if (home.empty())
        return wxString();
    return wxFileName(home + "/" + homeRelative).GetFullPath();
}

// Reads XDG_DOCUMENTS_DIR="$HOME/..." from user-dirs.dirs.
wxString UserDirsDocuments(const wxString& home)
{
    wxString configHome = XdgFolder("XDG_CONFIG_HOME", ".config");
    wxString file = configHome + "/user-dirs.dirs";
    wxTextFile text;
    // An empty configHome is tested first, as file would then point to the root folder.
    if (configHome.empty() || !wxFileExists(file) || !text.Open(file))
        return wxString();
    for (wxString line = text.GetFirstLine(); !text.Eof(); line = text.GetNextLine()) {
        line.Trim(false);
        wxString value;
        // A commented-out line starts with "#" and so does not match.
        if (!line.StartsWith("XDG_DOCUMENTS_DIR=", &value))
            continue;
        value.Trim();
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.length() >= 2 && value.StartsWith("\"") && value.EndsWith("\""))
            value = value.Mid(1, value.length() - 2);
        // With HOME=/home/u, "$HOME/Docs" becomes /home/u/Docs. A value that is still not absolute
        // is passed over and the search goes on.
        value.Replace("$HOME", home);
        if (wxIsAbsolutePath(value))
            return value;
    }
    return wxString();
}

}  // namespace

wxString DataFolder()
{
    wxString base = XdgFolder("XDG_DATA_HOME", ".local/share");
    if (base.empty())
        return wxString();
    return wxFileName(base, "Tarnel").GetFullPath();
}

wxString CacheFolder()
{
    wxString base = XdgFolder("XDG_CACHE_HOME", ".cache");
    if (base.empty())
        return wxString();
    return wxFileName(base, "Tarnel").GetFullPath();
}

wxString DocumentsFolder()
{
    // HOME is required even when XDG_CONFIG_HOME is set, since the file's entries may refer to it.
    wxString home = EnvValue("HOME");
    if (home.empty())
        return wxString();
    wxString documents = UserDirsDocuments(home);
    if (!documents.empty())
        return documents;
    return wxFileName(home, "Documents").GetFullPath();
}

}  // namespace platform
