#pragma once
// A file: URL for a local path, as the desktop's opener expects it.
#include <wx/filename.h>
#include <wx/filesys.h>

inline wxString FileUrl(const wxString& path)
{
    return wxFileSystem::FileNameToURL(wxFileName(path));
}
