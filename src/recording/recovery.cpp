#include "recording/recovery.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "app/html_text.h"
#include "app/notifications.h"
#include "recording/recording_name.h"
#include "storage/wav_header.h"
#include "storage/database.h"
#include "storage/recording_marks.h"
#include "storage/settings.h"

namespace recording {
namespace {

constexpr const char* kRecoveredTitle = "Recovered recording";
constexpr int kFormatMp3 = 2;

// What a file in the recordings folder is, as far as the repair goes.
struct Candidate {
    wxString path;
    bool temporary = false;
    uint32_t dataBytes = 0;  // whole frames after the header
    std::time_t started = 0;
    wxString title = kRecoveredTitle;  // the partner's name, when the file kept it
    bool sizesAgree = false;           // the header is right: nothing to repair
    bool marked = false;               // a finished recording of ours whose row is missing
    storage::UnlistedRecording row;    // its row's facts, when marked
};

std::vector<wxString> WavFiles(const wxString& folder)
{
    std::vector<wxString> names;
    wxDir dir(folder);
    if (!dir.IsOpened())
        return names;
    wxString name;
    for (bool more = dir.GetFirst(&name, "*.wav", wxDIR_FILES); more; more = dir.GetNext(&name))
        names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the header and the length: whether the file needs the repair.
// Files that are finished, or not of the program's format, are not
// candidates (the latter are logged when they carry a temporary name).
bool Examine(int fd, const wxString& name, Candidate& candidate)
{
    struct stat st {};
    uint8_t header[wavheader::kBytes];
    const bool readable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
                       && ::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header);
    if (!readable || !wavheader::IsOwnFormat(header)) {
        if (candidate.temporary)
            wxLogWarning("unfinished recording %s left as it is: not a recording of this program", name);
        return false;
    }
    candidate.dataBytes = wavheader::WholeFrameBytes(uint64_t(st.st_size) - wavheader::kBytes);
    candidate.sizesAgree = wavheader::DataSize(header) == candidate.dataBytes
                        && wavheader::RiffSize(header) == std::min<uint64_t>(candidate.dataBytes + 36ull, 0x7FFFFFFF);
    candidate.marked = storage::ReadUnlistedMark(candidate.path, candidate.row);
    if (!candidate.temporary && candidate.sizesAgree && !candidate.marked)
        return false;  // a finished file the library does not list: the user's own
    if (candidate.dataBytes == 0) {
        wxLogWarning("unfinished recording %s left as it is: it holds no audio", name);
        return false;
    }
    const wxString remembered = recname::RememberedTitle(fd);
    if (!remembered.empty())
        candidate.title = recname::CleanTitle(remembered);
    long long seconds = 0;
    candidate.started = candidate.temporary && wxFileName(name).GetName().ToLongLong(&seconds)
                            ? std::time_t(seconds)
                            : st.st_mtime;
    return true;
}

// Opens the file for reading only to examine it.
bool IsUnfinished(const wxString& name, Candidate& candidate)
{
    const int fd = ::open(candidate.path.fn_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (candidate.temporary)
            wxLogSysError("unfinished recording %s left as it is: it cannot be opened", name);
        return false;
    }
    const bool unfinished = Examine(fd, name, candidate);
    ::close(fd);
    return unfinished;
}

// Sets the header's sizes from the frames the file holds, synced to disk.
bool RepairHeader(const wxString& name, const Candidate& candidate)
{
    const int fd = ::open(candidate.path.fn_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    int error = fd < 0 ? errno : wavheader::WriteSizes(fd, candidate.dataBytes);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (fd >= 0)
        ::close(fd);
    if (error != 0)
        wxLogSysError(error, "unfinished recording %s left as it is: its header cannot be written", name);
    return error == 0;
}

// The row of a recording: what its mark keeps (all of it when the run that
// made it got to its end; the call's facts when it was left by a crash),
// the rest from what the file tells.
storage::UnlistedRecording RowOf(const Candidate& candidate)
{
    storage::UnlistedRecording row = candidate.marked ? candidate.row : storage::UnlistedRecording();
    if (row.timestamp.empty())
        row.timestamp = recname::FormatLocalTime(recname::kTimestampPattern, candidate.started);
    if (row.tags.empty())
        row.tags = recname::TagsFor(candidate.title, wxString());
    return row;
}

// Whether the mark holds the whole row already.
bool RowComplete(const Candidate& candidate)
{
    return candidate.marked && !candidate.row.timestamp.empty() && !candidate.row.tags.empty();
}

// Gives a repaired temporary file its name (the partner's, when the file
// kept it); one that has a name keeps it.
wxString NameRepaired(const Candidate& candidate, const wxString& folder)
{
    if (!candidate.temporary)
        return candidate.path;
    const QMXSettings& settings = *QMXSettings::Get();
    const wxString timeText = recname::FormatLocalTime(recname::FileTimePattern(settings), candidate.started);
    const wxString title = recname::FitFileName(candidate.title, recname::NameSuffixBytes(timeText));
    const wxString base = title + ", " + timeText;
    wxString finalPath;
    if (const int error = recname::MoveToFreeName(candidate.path, folder, base, finalPath)) {
        wxLogSysError(error, "could not rename the recovered recording %s", candidate.path);
        return candidate.path;
    }
    return finalPath;
}

}  // namespace

std::vector<RecoveredRecording> RecoverUnfinishedRecordings(QMXDB& db, const wxString& folder)
{
    std::vector<RecoveredRecording> recovered;
    storage::TidyMarks();
    for (const wxString& name : WavFiles(folder)) {
        Candidate candidate;
        candidate.path = wxFileName(folder, name).GetFullPath();
        candidate.temporary = recname::IsTemporaryName(name);
        // The header first: a finished file (nearly all of them) costs one
        // read, not a look-up in the library.
        if (!IsUnfinished(name, candidate))
            continue;
        long id = 0;
        if (db.GetRecordId(wxFileName(candidate.path), id) == 0) {
            // Listed: finished by the run that made it (which may have ended
            // before it took its mark away).
            if (candidate.marked)
                storage::ClearUnlistedMark(candidate.path);
            continue;
        }
        if (!candidate.sizesAgree && !RepairHeader(name, candidate))
            continue;
        const storage::UnlistedRecording row = RowOf(candidate);
        // Named and listed in two steps: should the row fail, the mark
        // (which follows the rename) lets the next start list the file
        // under its new name.
        if (!RowComplete(candidate))
            storage::MarkUnlisted(candidate.path, row);

        const wxString path = NameRepaired(candidate, folder);
        const long duration = long(candidate.dataBytes / wavheader::kBytesPerSecond);
        wxString notes;
        db.SetPendingPartner(row.partnerHandle, row.partnerName);
        if (db.AddCallRecord(wxFileName(path), row.tags, row.userHandle, row.timestamp, duration, row.callType, notes,
                             false) < 0) {
            db.SetPendingPartner(wxString(), wxString());  // not the next record's
            wxLogError("AddCallRecord failed for the recovered recording %s; it is tried again at the next start",
                       path);
            continue;
        }
        storage::ClearUnlistedMark(path);
        // It was to become an MP3 like every other recording: the
        // converter's start-up takes it.
        if (QMXSettings::Get()->GetRecordFileFormat() == kFormatMp3)
            storage::MarkForMp3(path, true);
        wxLogMessage("recovered the unfinished recording %s as %s (%ld s)", name, wxFileName(path).GetName(), duration);
        recovered.push_back(RecoveredRecording{path, duration});
    }
    return recovered;
}

void NotifyRecovered(const std::vector<RecoveredRecording>& recovered)
{
    if (recovered.empty())
        return;
    wxString names;
    for (const RecoveredRecording& recording : recovered)
        names += "<br>" + HtmlText(wxFileName(recording.path).GetFullName());
    const wxString what = recovered.size() == 1
                              ? wxString("A recording that was not finished when Tarnel last stopped was")
                              : wxString::Format("%zu recordings that were not finished when Tarnel last "
                                                 "stopped were", recovered.size());
    notify::Get()->NotifyAlways(what + " recovered up to the moment it stopped and added to your library:"
                                + names);
}

}  // namespace recording
