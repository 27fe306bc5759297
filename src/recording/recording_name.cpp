#include "recording/recording_name.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "app/text_safety.h"
#include "storage/settings.h"
#include "storage/file_rename.h"

namespace recname {
namespace {

// More would mean the folder is being filled faster than anyone records.
constexpr int kMaxNumber = 100000;
// The longest file name Linux file systems take.
constexpr size_t kMaxNameBytes = 255;

bool NameTaken(const wxString& path)
{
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
        if (c == '.' || textsafety::IsUnsafeChar(c))
            continue;
        clean += wxString("*?\\/:\"<>|").Find(c) != wxNOT_FOUND ? wxUniChar(' ') : c;
    }
    if (clean.find_first_not_of(' ') == wxString::npos)
        return "Unknown";
    return clean;
}

wxString FitFileName(const wxString& title, size_t suffixBytes)
{
    if (suffixBytes >= kMaxNameBytes)
        return wxString();
    const size_t room = kMaxNameBytes - suffixBytes;
    wxString fitted;
    size_t bytes = 0;
    for (wxUniChar c : title) {
        const size_t length = wxString(c).utf8_str().length();
        if (bytes + length > room)
            break;
        fitted += c;
        bytes += length;
    }
    return fitted;
}

size_t NameSuffixBytes(const wxString& timeText)
{
    return (", " + timeText + wxString::Format(" (%d)", kMaxNumber) + ".wav").utf8_str().length();
}

wxString TagsFor(const wxString& cleanTitle, const wxString& description)
{
    wxString words;
    for (wxUniChar c : cleanTitle + " " + description) {
        if (c == '+' || c == '_' || c == '-')
            words += ' ';
        else if (!std::iswpunct(wint_t(c.GetValue())))
            words += c;
    }
    wxString tags;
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
constexpr const char* kTitleAttribute = "user.tarnel.title";
// A title longer than any file name is of no use.
constexpr size_t kMaxTitleBytes = 1024;
}  // namespace

void RememberTitle(int fd, const wxString& title)
{
    const wxScopedCharBuffer utf8 = title.utf8_str();
    if (::fsetxattr(fd, kTitleAttribute, utf8.data(), std::min(utf8.length(), kMaxTitleBytes), 0) != 0)
        wxLogDebug("the call's title is not kept with the recording: %s", strerror(errno));
}

wxString RememberedTitle(int fd)
{
    char value[kMaxTitleBytes];
    const ssize_t length = ::fgetxattr(fd, kTitleAttribute, value, sizeof value);
    return length > 0 ? wxString::FromUTF8(value, size_t(length)) : wxString();
}

bool IsTemporaryName(const wxString& fullName)
{
    const wxFileName name(fullName);
    const wxString digits = name.GetName();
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
        const size_t length = std::wcsftime(buffer.data(), buffer.size(), format.c_str(), &local);
        if (length > 0 || buffer.size() >= 4096)
            return wxString(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

int MoveToFreeName(const wxString& from, const wxString& folder, const wxString& base,
                   wxString& finalPath)
{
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
