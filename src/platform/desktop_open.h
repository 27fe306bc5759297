#pragma once
// Opening files, folders and links the way the desktop does, never through a
// shell: the text to open can come from outside (a record's path, a link in a
// notice) and must not be able to run anything else.
#include <wx/string.h>

namespace platform {

// Opens target with the desktop's default handler: a URL in the browser, a
// file or folder in its default application. With non-empty params the target
// is a program started with those arguments (split like a command line, no
// shell). Returns 0 on success, else a system error code (errno value).
int OpenWithDesktop(const wxString& target, const wxString& params);

// Starts program (an absolute path) without arguments, as a program of its
// own: never through a shell or the desktop's opener. 0, or an errno value.
int StartProgram(const wxString& program);

// True for texts that name a URL rather than a file ("scheme:...").
bool LooksLikeUrl(const wxString& target);

// Shows file selected in the desktop's file manager, through
// org.freedesktop.FileManager1.ShowItems on the session bus. 0, or an errno
// value when no file manager answered (the caller may open the folder).
int ShowInFileManager(const wxString& file);

}  // namespace platform
