#pragma once
// How a finished recording is named and tagged: the call's title made safe
// as a file name, the time text, the tags, and the move of the temporary
// file to the first free name in the recordings folder.
#include <ctime>

#include <wx/string.h>

class CallInfoSource;
class QMXSettings;

namespace recname {

// The time stamp every new record carries (03 45 PM, Monday, 14 December 2009).
constexpr const char* kTimestampPattern = "%I %M %p, %A, %d %B %Y";

// The pattern time_format selects for file names; a number outside the
// table takes the first pattern.
wxString FileTimePattern(const QMXSettings& settings);

// The title with every character that may not stand in a file name (on any
// system the recordings may be copied to: * ? \ / : " < > |) turned into a
// space, every "." removed, and the control characters and bidirectional
// overrides removed: the result never names a folder or a path, and shows
// as what it is. A title that leaves nothing but spaces becomes "Unknown".
wxString CleanTitle(const wxString& title);

// The longest start of title (whole characters) that, followed by
// suffixBytes more bytes, still fits a file name of the file system (255
// bytes of UTF-8).
wxString FitFileName(const wxString& title, size_t suffixBytes);

// The bytes that a base name may add after the title: ", " + time text,
// the largest " (n)" numbering and ".wav".
size_t NameSuffixBytes(const wxString& timeText);

// The tags of a recording: the words of the cleaned title and the call's
// description, with "+", "_" and "-" as word breaks, punctuation removed,
// lower case, joined with ", ".
wxString TagsFor(const wxString& cleanTitle, const wxString& description);

// when as local time, formatted with the strftime pattern in the program's
// locale.
wxString FormatLocalTime(const wxString& pattern, std::time_t when);

// What is known of the call while it is recorded, kept in the recording's
// mark (storage/recording_marks.h) of the open temporary file, so that a
// recording a crash leaves is named after its partner and listed with its
// user handle, call type and partner. The mark follows the file to its
// final name. Failures are logged only: the facts are a help, not a need.
void RememberTitle(int fd, const wxString& title);
void RememberCall(int fd, const CallInfoSource& call);
// The title kept with the file (its mark's, else the one an earlier version
// kept as an extended attribute of the file), empty when there is none.
wxString RememberedTitle(int fd);

// The temporary name of a recording: the second it started, as a decimal
// number, and ".wav".
bool IsTemporaryName(const wxString& fullName);

// Moves the file at from into folder as base + ".wav", or, when that name is
// taken, base + " (n).wav" for the first free n = 1, 2, ...; never replaces
// a file. finalPath receives the name used (or tried last). 0, or the errno
// value of the failed rename.
int MoveToFreeName(const wxString& from, const wxString& folder, const wxString& base,
                   wxString& finalPath);

}  // namespace recname
