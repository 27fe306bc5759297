#include "storage/recording_marks.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "platform/data_folder.h"
#include "platform/private_folder.h"

namespace storage {
namespace {

constexpr const char* kRecordingKind = "recording";
constexpr const char* kMp3Kind = "mp3";
constexpr const char* kKinds[] = {kRecordingKind, kMp3Kind};
constexpr const char* kRecordingVersion = "2";
// A path, a time stamp, handles, names and the tags of a title.
constexpr size_t kMaxMarkBytes = 16384;

// What an earlier version kept on the file itself.
constexpr const char* kOldUnlistedAttribute = "user.tarnel.unlisted";
constexpr const char* kOldUnlistedVersion = "1";
constexpr const char* kOldMp3Attribute = "user.tarnel.mp3";
constexpr const char* kOldTitleAttribute = "user.tarnel.title";

// One spelling per file: the same file is always asked for by the same
// absolute path, but "a//b" or "a/./b" must not make a second mark.
wxString KeyPath(const wxString& path)
{
    wxFileName name(path);
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return name.GetFullPath();
}

// FNV-1a: stable from run to run and build to build (std::hash is not).
uint64_t PathHash(const wxString& keyPath)
{
    uint64_t hash = 14695981039346656037ull;
    const wxScopedCharBuffer bytes = keyPath.utf8_str();
    for (size_t i = 0; i < bytes.length(); ++i) {
        hash ^= uint8_t(bytes.data()[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

wxString MarkName(const wxString& keyPath, const char* kind)
{
    return wxString::Format("%016llx.%s", (unsigned long long)PathHash(keyPath), kind);
}

wxString MarkFile(const wxString& keyPath, const char* kind)
{
    return wxFileName(MarksFolder(), MarkName(keyPath, kind)).GetFullPath();
}

bool Exists(const wxString& path)
{
    struct stat st {};
    return ::lstat(path.fn_str(), &st) == 0;
}

// A mark file holds its file's path, a NUL (never part of a path) and the
// mark's value.
struct Stored {
    wxString path;
    wxString value;
};

std::optional<Stored> ReadStored(const wxString& markFile)
{
    const int fd = ::open(markFile.fn_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::vector<char> bytes(kMaxMarkBytes);
    size_t length = 0;
    while (length < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += size_t(n);
    }
    ::close(fd);
    const auto nul = std::find(bytes.begin(), bytes.begin() + long(length), '\0');
    if (nul == bytes.begin() + long(length))
        return std::nullopt;
    const size_t pathBytes = size_t(nul - bytes.begin());
    return Stored{wxString::FromUTF8(bytes.data(), pathBytes),
                  wxString::FromUTF8(bytes.data() + pathBytes + 1, length - pathBytes - 1)};
}

// The mark in markFile when it is the mark of the file keyPath names. One
// that names another file is that file's when it is there (two paths of one
// hash); when it is gone, it is a mark MoveMarks moved here as it was
// (unable to write it anew on a full disk).
std::optional<Stored> OwnStored(const wxString& markFile, const wxString& keyPath)
{
    std::optional<Stored> stored = ReadStored(markFile);
    if (stored && stored->path != keyPath && Exists(stored->path))
        return std::nullopt;
    return stored;
}

// Writes fully, syncs, and renames over markFile, then syncs the folder so
// the new name survives a power loss. 0, or the errno value.
int WriteStored(const wxString& markFile, const Stored& stored)
{
    const wxString folder = MarksFolder();
    if (folder.empty())
        return ENOENT;
    if (!platform::MakePrivateFolder(folder))
        return errno ? errno : EACCES;
    std::string content(stored.path.utf8_str().data());
    content += '\0';
    content += stored.value.utf8_str().data();
    std::string temporary = wxFileName(folder, "." + wxFileName(markFile).GetFullName() + ".XXXXXX")
                                .GetFullPath().utf8_str().data();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    for (size_t done = 0; error == 0 && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : ENOSPC;
        else
            done += size_t(n);
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), markFile.fn_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    const int dir = ::open(folder.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

bool WriteMark(const wxString& path, const char* kind, const wxString& value)
{
    const wxString key = KeyPath(path);
    const int error = WriteStored(MarkFile(key, kind), Stored{key, value});
    if (error != 0)
        wxLogWarning("%s cannot keep the mark %s: %s", path, kind, strerror(error));
    return error == 0;
}

// The value of path's mark of that kind. A mark that was moved here as it
// was is written anew with its file's path, when that works now.
std::optional<wxString> ReadMark(const wxString& path, const char* kind)
{
    const wxString key = KeyPath(path);
    const wxString markFile = MarkFile(key, kind);
    const std::optional<Stored> stored = OwnStored(markFile, key);
    if (!stored)
        return std::nullopt;
    if (stored->path != key)
        WriteStored(markFile, Stored{key, stored->value});
    return stored->value;
}

void RemoveMark(const wxString& path, const char* kind)
{
    const wxString key = KeyPath(path);
    const wxString markFile = MarkFile(key, kind);
    if (!OwnStored(markFile, key))
        return;
    if (::unlink(markFile.fn_str()) != 0 && errno != ENOENT)
        wxLogWarning("the mark %s of %s cannot be removed: %s", kind, path, strerror(errno));
}

wxString OldAttribute(const wxString& path, const char* name)
{
    char bytes[4096];
    const ssize_t length = ::lgetxattr(path.fn_str(), name, bytes, sizeof bytes);
    return length > 0 ? wxString::FromUTF8(bytes, size_t(length)) : wxString();
}

void RemoveOldAttribute(const wxString& path, const char* name)
{
    // Most files never had one; a file system without such attributes
    // cannot have one.
    if (::lremovexattr(path.fn_str(), name) != 0 && errno != ENODATA && errno != ENOTSUP && errno != ENOENT)
        wxLogWarning("the mark %s of %s cannot be removed: %s", name, path, strerror(errno));
}

// One line per field: the fields never hold a line break.
wxString Field(wxString text)
{
    text.Replace("\n", " ");
    return text;
}

wxString RecordingValue(const UnlistedRecording& row)
{
    wxString value = kRecordingVersion;
    for (const wxString& field : {row.timestamp, row.userHandle, wxString::Format("%d", row.callType), row.tags,
                                  row.title, row.partnerHandle, row.partnerName})
        value += "\n" + Field(field);
    return value;
}

bool ParseRecording(const wxString& value, UnlistedRecording& row)
{
    const wxArrayString fields = wxStringTokenize(value, "\n", wxTOKEN_RET_EMPTY_ALL);
    long callType = 0;
    const bool current = fields.size() == 8 && fields[0] == kRecordingVersion;
    const bool old = fields.size() == 5 && fields[0] == kOldUnlistedVersion;
    if ((!current && !old) || !fields[3].ToLong(&callType))
        return false;
    row = UnlistedRecording();
    row.timestamp = fields[1];
    row.userHandle = fields[2];
    row.callType = int(callType);
    row.tags = fields[4];
    if (current) {
        row.title = fields[5];
        row.partnerHandle = fields[6];
        row.partnerName = fields[7];
    }
    return true;
}

void KeepKnown(wxString& field, const wxString& held)
{
    if (field.empty())
        field = held;
}

}  // namespace

wxString MarksFolder()
{
    const wxString data = platform::DataFolder();
    return data.empty() ? wxString() : wxFileName(data, "Recording marks").GetFullPath();
}

bool MarkUnlisted(const wxString& path, const UnlistedRecording& row)
{
    UnlistedRecording merged = row;
    UnlistedRecording held;
    if (ReadUnlistedMark(path, held)) {
        KeepKnown(merged.timestamp, held.timestamp);
        KeepKnown(merged.userHandle, held.userHandle);
        KeepKnown(merged.tags, held.tags);
        KeepKnown(merged.title, held.title);
        KeepKnown(merged.partnerHandle, held.partnerHandle);
        KeepKnown(merged.partnerName, held.partnerName);
        if (merged.callType == 0)
            merged.callType = held.callType;
    }
    return WriteMark(path, kRecordingKind, RecordingValue(merged));
}

bool ReadUnlistedMark(const wxString& path, UnlistedRecording& row)
{
    if (const std::optional<wxString> value = ReadMark(path, kRecordingKind))
        return ParseRecording(*value, row);
    if (!ParseRecording(OldAttribute(path, kOldUnlistedAttribute), row))
        return false;
    row.title = OldAttribute(path, kOldTitleAttribute);
    return true;
}

void ClearUnlistedMark(const wxString& path)
{
    RemoveMark(path, kRecordingKind);
    RemoveOldAttribute(path, kOldUnlistedAttribute);
    RemoveOldAttribute(path, kOldTitleAttribute);
}

bool MarkForMp3(const wxString& wav, bool deleteWav)
{
    return WriteMark(wav, kMp3Kind, deleteWav ? "delete" : "keep");
}

Mp3Request ReadMp3Mark(const wxString& wav)
{
    const std::optional<wxString> stored = ReadMark(wav, kMp3Kind);
    const wxString value = stored ? *stored : OldAttribute(wav, kOldMp3Attribute);
    if (value == "delete")
        return Mp3Request::DeleteWav;
    return value == "keep" ? Mp3Request::KeepWav : Mp3Request::None;
}

void ClearMp3Mark(const wxString& wav)
{
    RemoveMark(wav, kMp3Kind);
    RemoveOldAttribute(wav, kOldMp3Attribute);
}

void MoveMarks(const wxString& from, const wxString& to)
{
    const wxString fromKey = KeyPath(from);
    const wxString toKey = KeyPath(to);
    if (fromKey == toKey || MarksFolder().empty() || !wxDirExists(MarksFolder()))
        return;
    for (const char* kind : kKinds) {
        const wxString fromFile = MarkFile(fromKey, kind);
        const wxString toFile = MarkFile(toKey, kind);
        const std::optional<Stored> stored = OwnStored(fromFile, fromKey);
        if (!stored) {
            // Whatever mark to has is of a file that was there before.
            ::unlink(toFile.fn_str());
            continue;
        }
        if (WriteStored(toFile, Stored{toKey, stored->value}) == 0) {
            ::unlink(fromFile.fn_str());
        } else if (::rename(fromFile.fn_str(), toFile.fn_str()) != 0) {
            // A rename needs no room: this fails only where nothing else
            // would work either.
            wxLogWarning("the mark %s of %s cannot follow it to %s: %s", kind, from, to, strerror(errno));
        }
    }
}

int TidyMarks()
{
    const wxString folder = MarksFolder();
    if (folder.empty() || !wxDirExists(folder))
        return 0;
    std::vector<wxString> names;
    wxDir dir(folder);
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
        names.push_back(name);
    int removed = 0;
    for (const wxString& entry : names) {
        const wxString markFile = wxFileName(folder, entry).GetFullPath();
        if (entry.StartsWith(".")) {
            ::unlink(markFile.fn_str());  // a write a kill interrupted
            continue;
        }
        const std::optional<Stored> stored = ReadStored(markFile);
        const wxString kind = entry.AfterLast('.');
        // A mark MoveMarks moved as it was belongs to a file whose path it
        // does not hold: it is written anew when that file is looked at.
        if (stored && MarkName(stored->path, kind.utf8_str().data()) != entry)
            continue;
        if (stored && (Exists(stored->path) || !wxDirExists(wxFileName(stored->path).GetPath())))
            continue;
        if (::unlink(markFile.fn_str()) == 0) {
            wxLogMessage("removed the mark %s of %s: the file has gone", kind,
                         stored ? stored->path : wxString("(unreadable)"));
            ++removed;
        }
    }
    return removed;
}

}  // namespace storage
