#include "storage/recording_marks.h"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

#include <wx/log.h>
#include <wx/tokenzr.h>

namespace storage {
namespace {

constexpr const char* kUnlistedAttribute = "user.tarnel.unlisted";
constexpr const char* kMp3Attribute = "user.tarnel.mp3";
constexpr const char* kUnlistedVersion = "1";
// Far more than a time stamp, a handle and the tags of a title take.
constexpr size_t kMaxValueBytes = 4096;

bool SetAttribute(const wxString& path, const char* name, const wxString& value)
{
    const wxScopedCharBuffer utf8 = value.utf8_str();
    if (::setxattr(path.fn_str(), name, utf8.data(), utf8.length(), 0) == 0)
        return true;
    // A file system without such attributes (FAT, some network shares)
    // never keeps one: no warning for every recording.
    if (errno == ENOTSUP)
        wxLogDebug("%s cannot keep the mark %s: %s", path, name, strerror(errno));
    else
        wxLogWarning("%s cannot keep the mark %s: %s", path, name, strerror(errno));
    return false;
}

wxString ValueOf(ssize_t length, const char* bytes)
{
    return length > 0 ? wxString::FromUTF8(bytes, size_t(length)) : wxString();
}

void RemoveAttribute(const wxString& path, const char* name)
{
    if (::removexattr(path.fn_str(), name) != 0 && errno != ENODATA && errno != ENOTSUP)
        wxLogWarning("the mark %s of %s cannot be removed: %s", name, path, strerror(errno));
}

// One line per field: the fields never hold a line break.
wxString Field(wxString text)
{
    text.Replace("\n", " ");
    return text;
}

}  // namespace

bool MarkUnlisted(const wxString& path, const UnlistedRecording& row)
{
    const wxString value = wxString(kUnlistedVersion) + "\n" + Field(row.timestamp) + "\n" + Field(row.userHandle)
                         + "\n" + wxString::Format("%d", row.callType) + "\n" + Field(row.tags);
    return SetAttribute(path, kUnlistedAttribute, value);
}

bool ReadUnlistedMark(int fd, UnlistedRecording& row)
{
    char bytes[kMaxValueBytes];
    const wxString value = ValueOf(::fgetxattr(fd, kUnlistedAttribute, bytes, sizeof bytes), bytes);
    const wxArrayString fields = wxStringTokenize(value, "\n", wxTOKEN_RET_EMPTY_ALL);
    long callType = 0;
    if (fields.size() != 5 || fields[0] != kUnlistedVersion || !fields[3].ToLong(&callType))
        return false;
    row.timestamp = fields[1];
    row.userHandle = fields[2];
    row.callType = int(callType);
    row.tags = fields[4];
    return true;
}

void ClearUnlistedMark(const wxString& path)
{
    RemoveAttribute(path, kUnlistedAttribute);
}

bool MarkForMp3(const wxString& wav, bool deleteWav)
{
    return SetAttribute(wav, kMp3Attribute, deleteWav ? "delete" : "keep");
}

Mp3Request ReadMp3Mark(const wxString& wav)
{
    char bytes[16];
    const wxString value = ValueOf(::getxattr(wav.fn_str(), kMp3Attribute, bytes, sizeof bytes), bytes);
    if (value == "delete")
        return Mp3Request::DeleteWav;
    return value == "keep" ? Mp3Request::KeepWav : Mp3Request::None;
}

void ClearMp3Mark(const wxString& wav)
{
    RemoveAttribute(wav, kMp3Attribute);
}

}  // namespace storage
