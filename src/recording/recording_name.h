#pragma once
// How a finished recording is named and tagged: the call's title made safe
// as a file name, the time text, the tags, and the move of the temporary
// file to the first free name in the recordings folder.
#include <ctime>

#include <wx/string.h>

namespace recname {

// The title with every character that may not stand in a file name (on any
// system the recordings may be copied to: * ? \ / : " < > |) turned into a
// space, and every "." removed: the result never names a folder or a path.
wxString CleanTitle(const wxString& title);

// The tags of a recording: the words of the cleaned title and the call's
// description, with "+", "_" and "-" as word breaks, punctuation removed,
// lower case, joined with ", ".
wxString TagsFor(const wxString& cleanTitle, const wxString& description);

// when as local time, formatted with the strftime pattern in the program's
// locale.
wxString FormatLocalTime(const wxString& pattern, std::time_t when);

// Moves the file at from into folder as base + ".wav", or, when that name is
// taken, base + " (n).wav" for the first free n = 1, 2, ...; never replaces
// a file. finalPath receives the name used (or tried last). 0, or the errno
// value of the failed rename.
int MoveToFreeName(const wxString& from, const wxString& folder, const wxString& base,
                   wxString& finalPath);

}  // namespace recname
