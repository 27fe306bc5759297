/*
 * Packs what a crash left behind into one ZIP archive, sends it and clears it away. The files'
 * presence in the report folder is the only state: a context or an archive means a report is
 * pending, so the steps can be spread over several starts. Build has to succeed before Send, which
 * posts the archive it made. Send leaves the files in place whatever its result, and Discard is
 * what ends the pending state.
 */
#include "service/crash_report.h"

#include <sys/stat.h>

#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/textfile.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "app/product.h"
#include "platform/crash_capture.h"
#include "service/http_transfer.h"
#include "storage/database.h"

namespace {

const char* const kReportFolderName = "Crash report";
const char* const kTimestampFile = "timestamp.txt";
// The database's copy, only while the archive is made.
const char* const kDatabaseCopy = "database-copy.db";

// One file into the archive under name.
bool AddFile(wxZipOutputStream& zip, const wxString& path, const wxString& name)
{
    wxFFileInputStream in(path, "rb");
    if (!in.IsOk())
        return false;
    if (!zip.PutNextEntry(name, wxDateTime(wxFileName(path).GetModificationTime())))
        return false;
    // Write returns the stream and not a result, so a failed copy shows only in the checks below.
    zip.Write(in);
    return zip.CloseEntry() && zip.IsOk();
}

// The file's bytes as text, or nothing.
bool WriteText(const wxString& path, const wxString& text)
{
    wxFFile file(path, "wb");
    // Close is part of the result because buffered bytes may reach the disk only then.
    return file.IsOpened() && file.Write(text, wxConvUTF8) && file.Close();
}

}  // namespace

wxString CrashReport::FolderIn(const wxString& dataFolder)
{
    return wxFileName(dataFolder, kReportFolderName).GetFullPath();
}

wxString CrashReport::File(const wxString& name) const
{
    return wxFileName(m_folder, name).GetFullPath();
}

wxString CrashReport::ArchivePath() const
{
    return File(platform::kCrashArchiveFile);
}

bool CrashReport::IsPending() const
{
    // Either file is enough: the context alone still needs Build, while an archive can be offered
    // as it is.
    return wxFileExists(File(platform::kCrashContextFile)) || wxFileExists(ArchivePath());
}

wxString CrashReport::TimestampText(time_t when)
{
    return wxDateTime(when).Format("%Y-%m-%d %H:%M:%S");
}

time_t CrashReport::CrashTime() const
{
    const wxString context = File(platform::kCrashContextFile);
    wxTextFile text(context);
    if (text.Exists() && text.Open(wxConvUTF8)) {
        for (wxString line = text.GetFirstLine(); !text.Eof(); line = text.GetNextLine()) {
            long long seconds = 0;
            // "Time: " is six characters, so Mid(6) is the number after it. A value that does not
            // parse, or is zero or negative, is passed over and the search goes on.
            if (line.StartsWith("Time: ") && line.Mid(6).ToLongLong(&seconds) && seconds > 0)
                return time_t(seconds);
        }
    }
    return wxFileName(context).GetModificationTime().GetTicks();
}

bool CrashReport::Build(const wxString& logFile, const wxString& databaseFile)
{
    // An archive under its final name is complete, since it gets that name only by the rename at
    // the end.
    if (wxFileExists(ArchivePath()))
        return true;
    const wxString context = File(platform::kCrashContextFile);
    if (!wxFileExists(context))
        return false;
    const wxString timestamp = File(kTimestampFile);
    if (!WriteText(timestamp, TimestampText(CrashTime()))) {
        wxLogError("crash report: could not write %s", timestamp);
        return false;
    }
    const wxString copy = File(kDatabaseCopy);
    wxString problem;
    // A missing or failed database copy does not fail the report; the archive is then made without
    // it.
    const bool withDatabase = wxFileExists(databaseFile) && QMXDB::CopyWithoutAccount(databaseFile, copy, problem);
    if (!problem.empty() && wxFileExists(databaseFile))
        wxLogWarning("crash report: the database is left out: %s", problem);

    // Written under another name first: a start that dies meanwhile leaves
    // no half archive to be offered.
    const wxString partial = ArchivePath() + ".part";
    bool written = false;
    {
        wxFFileOutputStream out(partial, "wb");
        // Narrowed to the owner before the first entry is added; the rename keeps these
        // permissions.
        chmod(partial.fn_str(), 0600);
        wxZipOutputStream zip(out);
        written = out.IsOk() && AddFile(zip, context, platform::kCrashContextFile)
               && AddFile(zip, timestamp, kTimestampFile)
               && (!wxFileExists(logFile) || AddFile(zip, logFile, wxFileName(logFile).GetFullName()))
               && (!withDatabase || AddFile(zip, copy, product::kDatabaseFileName));
        // Close stands before "&& written" so that it runs even after a failed entry. The
        // archive's directory is written here, so its result counts too.
        written = zip.Close() && written;
        written = out.Close() && written;
    }
    if (withDatabase)
        wxRemoveFile(copy);
    // Both streams are closed by the end of the block above, so the rename moves a finished file.
    if (!written || !wxRenameFile(partial, ArchivePath(), true)) {
        wxLogError("crash report: could not write %s", ArchivePath());
        wxRemoveFile(partial);
        return false;
    }
    return true;
}

int CrashReport::Send(const std::atomic<bool>* stop) const
{
    HttpTransfer transfer;
    if (transfer.Init() < 0) {
        wxLogError("curl initialize failed");
        return -1;
    }
    // Set before the post, because the transfer looks at the flag only from its progress callback.
    transfer.SetStopFlag(stop);
    return transfer.PostCrashDump(product::ServiceBaseUrl() + "/crashdump?", ArchivePath());
}

void CrashReport::Discard() const
{
    wxDir dir(m_folder);
    if (!dir.IsOpened())
        return;
    wxArrayString files;
    // The names are collected first and removed afterwards, so the folder does not change while it
    // is being read. Without wxDIR_DIRS, subfolders are not entered.
    wxDir::GetAllFiles(m_folder, &files, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
    for (const wxString& file : files)
        wxRemoveFile(file);
}
