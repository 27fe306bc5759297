/*
 * Turns a call's title and start time into a file name and tags, and keeps the call's facts with
 * the temporary file while it is open. A name is built in steps: CleanTitle makes the title fit
 * for a file name, NameSuffixBytes reserves room for what follows it, FitFileName cuts the title
 * to the rest, and MoveToFreeName adds a number if needed. The facts are stored under the path
 * that the open descriptor has at that moment, and RememberedTitle reads the title back the same
 * way.
 */
#include "recording/recording_name.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "app/text_safety.h"
#include "recording/call_interfaces.h"
#include "storage/settings.h"
#include "storage/file_rename.h"
#include "storage/recording_marks.h"

namespace recname {
namespace {

// More would mean the folder is being filled faster than anyone records.
constexpr int kMaxNumber = 100000;
// The longest file name Linux file systems take.
constexpr size_t kMaxNameBytes = 255;

bool NameTaken(const wxString& path)
{
    // lstat does not follow links, so a dangling symbolic link also counts as taken.
    struct stat st {};
    return ::lstat(path.fn_str(), &st) == 0;
}

wxString Candidate(const wxString& folder, const wxString& base, int n)
{
    const wxString name = n == 0 ? base : wxString::Format("%s (%d)", base, n);
    return wxFileName(folder, name, "wav").GetFullPath();
}

}  // namespace

wxString CleanTitle(const wxString& title)
{
    wxString clean;
    for (wxUniChar c : title) {
        // Dropping dots means no ".." can remain. "A/B: v1.2" becomes "A B  v12": the slash and
        // the colon turn into spaces and the dot goes.
        if (c == '.' || textsafety::IsUnsafeChar(c))
            continue;
        clean += wxString("*?\\/:\"<>|").Find(c) != wxNOT_FOUND ? wxUniChar(' ') : c;
    }
    // This also catches an empty result: a title of "..." loses all its characters and becomes
    // "Unknown".
    if (clean.find_first_not_of(' ') == wxString::npos)
        return "Unknown";
    return clean;
}

wxString FitFileName(const wxString& title, size_t suffixBytes)
{
    // Without this test the unsigned subtraction below would wrap round to a huge room.
    if (suffixBytes >= kMaxNameBytes)
        return wxString();
    const size_t room = kMaxNameBytes - suffixBytes;
    wxString fitted;
    size_t bytes = 0;
    for (wxUniChar c : title) {
        const size_t length = wxString(c).utf8_str().length();
        // Stops at the first character that does not fit, so none is split or skipped: with room
        // for 3 bytes, "Zoé" gives "Zo", as "é" takes 2.
        if (bytes + length > room)
            break;
        fitted += c;
        bytes += length;
    }
    return fitted;
}

size_t NameSuffixBytes(const wxString& timeText)
{
    // Uses the largest number, so a title cut once fits every name MoveToFreeName tries. The fixed
    // parts take 2 + 9 + 4 = 15 bytes, leaving 240 for the time text and the title.
    return (", " + timeText + wxString::Format(" (%d)", kMaxNumber) + ".wav").utf8_str().length();
}

wxString TagsFor(const wxString& cleanTitle, const wxString& description)
{
    wxString words;
    for (wxUniChar c : cleanTitle + " " + description) {
        // Tested before the punctuation check, which would drop these and join the words:
        // "rock-n-roll" gives "rock, n, roll", while "don't" gives "dont".
        if (c == '+' || c == '_' || c == '-')
            words += ' ';
        else if (!std::iswpunct(wint_t(c.GetValue())))
            words += c;
    }
    wxString tags;
    // wxTOKEN_STRTOK skips runs of spaces, so no empty tags arise; repeated words are kept.
    wxStringTokenizer tokens(words, " ", wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens())
        tags += (tags.empty() ? "" : ", ") + tokens.GetNextToken().Lower();
    return tags;
}

wxString FileTimePattern(const QMXSettings& settings)
{
    const wxString pattern = settings.GetTimeFormatPattern(settings.GetTimeFormat());
    return pattern.empty() ? settings.GetTimeFormatPattern(0) : pattern;
}

namespace {

// An earlier version kept the title as an extended attribute of the file.
constexpr const char* kOldTitleAttribute = "user.tarnel.title";
constexpr size_t kMaxOldTitleBytes = 1024;

// The path the open file fd has now; empty when its name is gone.
wxString PathOf(int fd)
{
    struct stat st {};
    // The link of a deleted file still reads as a path with " (deleted)" added, so the link count
    // is checked first.
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0)
        return wxString();
    char path[PATH_MAX];
    // readlink adds no terminator and cuts silently, so a length that fills the buffer is treated
    // as a failure.
    const ssize_t length = ::readlink(wxString::Format("/proc/self/fd/%d", fd).c_str(), path, sizeof path);
    return length > 0 && size_t(length) < sizeof path ? wxString::FromUTF8(path, size_t(length)) : wxString();
}

// Made safe here already: the mark keeps one field a line.
wxString KeptTitle(const wxString& title)
{
    // An empty title stays empty; CleanTitle would make it "Unknown", which RememberedTitle would
    // then return as a real title.
    return title.empty() ? wxString() : FitFileName(CleanTitle(title), 0);
}

void Remember(int fd, const storage::UnlistedRecording& facts)
{
    const wxString path = PathOf(fd);
    if (path.empty())
        wxLogDebug("the call's facts are not kept with the recording: its file has no name");
    else
        storage::MarkUnlisted(path, facts);
}

}  // namespace

void RememberTitle(int fd, const wxString& title)
{
    storage::UnlistedRecording facts;
    facts.title = KeptTitle(title);
    Remember(fd, facts);
}

void RememberCall(int fd, const CallInfoSource& call)
{
    storage::UnlistedRecording facts;
    facts.title = KeptTitle(call.PeekCallTitle());
    facts.userHandle = call.GetCurrentUserHandle();
    facts.callType = call.GetCallType();
    call.PeekPartner(facts.partnerHandle, facts.partnerName);
    Remember(fd, facts);
}

wxString RememberedTitle(int fd)
{
    storage::UnlistedRecording facts;
    const wxString path = PathOf(fd);
    // A mark without a title does not end the search; the attribute is tried next.
    if (!path.empty() && storage::ReadUnlistedMark(path, facts) && !facts.title.empty())
        return facts.title;
    char value[kMaxOldTitleBytes];
    // A value longer than the buffer makes the call fail, which gives an empty title.
    const ssize_t length = ::fgetxattr(fd, kOldTitleAttribute, value, sizeof value);
    return length > 0 ? wxString::FromUTF8(value, size_t(length)) : wxString();
}

bool IsTemporaryName(const wxString& fullName)
{
    const wxFileName name(fullName);
    const wxString digits = name.GetName();
    // all_of is true for an empty range, hence the separate test. "1260805500.wav" passes; "12
    // (1).wav" does not.
    return name.GetExt() == "wav" && !digits.empty()
        && std::all_of(digits.begin(), digits.end(), [](wxUniChar c) { return c >= '0' && c <= '9'; });
}

wxString FormatLocalTime(const wxString& pattern, std::time_t when)
{
    std::tm local {};
    localtime_r(&when, &local);
    std::vector<wchar_t> buffer(256);
    const std::wstring format = pattern.ToStdWstring();
    // 0 is also the length of an empty result: stop growing at some point.
    for (;;) {
        // 0 also means that the text did not fit, so the buffer doubles from 256 up to 4096
        // characters; if that try gives 0 too, the result is empty.
        const size_t length = std::wcsftime(buffer.data(), buffer.size(), format.c_str(), &local);
        if (length > 0 || buffer.size() >= 4096)
            return wxString(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

int MoveToFreeName(const wxString& from, const wxString& folder, const wxString& base,
                   wxString& finalPath)
{
    // Starting at EEXIST lets the loop begin, and it is also the result when every number is
    // taken. Success or another error ends the loop: with the plain name and " (1)" taken, the
    // third pass moves the file to " (2)".
    int error = EEXIST;
    for (int n = 0; n <= kMaxNumber && error == EEXIST; ++n) {
        finalPath = Candidate(folder, base, n);
        if (NameTaken(finalPath))
            continue;
        wxLogMessage("record file name is %s", finalPath);
        // A name taken between the look and the move is refused, not
        // replaced: the next number is tried.
        error = storage::RenameNoReplace(from, finalPath);
    }
    return error;
}

}  // namespace recname
