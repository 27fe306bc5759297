/*
 * Downloads the installer, its manifest and the manifest's signature on a background thread and
 * hands the installer's path to the application. Each transfer writes to a DownloadFile, a
 * temporary that deletes itself unless it is moved. Only after all three transfers succeed are the
 * files renamed to their final names, where CheckInstaller reads them. Entry then marks the thread
 * finished and posts the install command if Download returned a path.
 */
#include "service/update_download.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <wx/filename.h>
#include <wx/log.h>

#include "app/app_commands.h"
#include "service/http_transfer.h"
#include "service/update_check.h"
#include "service/update_installer.h"

namespace {

constexpr long kMaxManifestFileBytes = 4096;  // the manifest, and its signature

// A new file "QMX..." in folder, created exclusively with mode 0600 and
// deleted with the object unless kept (then closed and left in place).
class DownloadFile {
public:
    explicit DownloadFile(const wxString& folder)
    {
        // The temporary lies in the destination folder itself, because rename cannot move a file
        // across file systems.
        std::string pattern(wxFileName(folder, "QMXXXXXXX").GetFullPath().fn_str());
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            // Set before fdopen, so the destructor also deletes a file for which no stream could
            // be made.
            m_path = wxString(pattern);
            m_file = fdopen(fd, "wb");
            if (!m_file)
                ::close(fd);
        }
        if (!m_file)
            wxLogError("could not open file %s", wxString(pattern));
    }
    ~DownloadFile()
    {
        Close();
        if (!m_kept && !m_path.empty())
            ::unlink(m_path.fn_str());
    }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    FILE* Get() const { return m_file; }
    bool IsOk() const { return m_file != nullptr; }
    bool Close()
    {
        // fclose writes out the last buffered bytes, so a full disk may show up only here. A file
        // already closed counts as success, which lets the destructor call Close again after
        // MoveTo.
        const bool ok = !m_file || fclose(m_file) == 0;
        m_file = nullptr;
        return ok;
    }
    // Moves the file to target, replacing what is there.
    bool MoveTo(const wxString& target)
    {
        if (!Close() || ::rename(m_path.fn_str(), target.fn_str()) != 0) {
            wxLogSysError("could not move %s to %s", m_path, target);
            return false;
        }
        // Set only after the rename has worked; until then the destructor still deletes the
        // temporary.
        m_kept = true;
        return true;
    }

private:
    FILE* m_file = nullptr;
    wxString m_path;
    bool m_kept = false;
};

}  // namespace

DownloadThread::DownloadThread(std::string publicKeyBase64)
    : wxThread(wxTHREAD_JOINABLE), m_publicKey(std::move(publicKeyBase64))
{
}

wxThread::ExitCode DownloadThread::Entry()
{
    const wxString installer = Download();
    // Set before the post: the handler of the post may wait for this thread,
    // which ends right after it.
    m_finished.store(true);
    if (!installer.empty())
        appcmd::Post(CMD_INSTALL_UPDATE, installer);
    return nullptr;
}

wxString DownloadThread::Download()
{
    const wxString folder = update::InstallerFolder();
    if (folder.empty())
        return wxString();
    const wxString installer = wxFileName(folder, update::kInstallerName).GetFullPath();
    // The installer has to stay first: the progress argument below is true only while downloads
    // holds a single entry.
    const struct {
        wxString url;
        wxString path;  // where it is kept once all three are in
        long limit;
    } files[] = {
        {update::InstallerUrl(), installer, update::kMaxInstallerBytes},
        {update::ManifestUrl(), update::ManifestPath(installer), kMaxManifestFileBytes},
        {update::ManifestSignatureUrl(), update::ManifestSignaturePath(installer), kMaxManifestFileBytes},
    };
    // Owns the temporaries for the whole function, so any early return deletes those not yet
    // moved.
    std::vector<std::unique_ptr<DownloadFile>> downloads;
    for (const auto& file : files) {
        HttpTransfer transfer;
        if (transfer.Init() < 0) {
            wxLogError("curl initialize failed");
            return wxString();
        }
        // Every transfer gets the same flag, so RequestStop reaches whichever of the three is
        // running.
        transfer.SetStopFlag(&m_stop);
        downloads.push_back(std::make_unique<DownloadFile>(folder));
        if (!downloads.back()->IsOk())
            return wxString();
        // Only the installer's progress is shown.
        const int result = transfer.GetFile(file.url, downloads.back()->Get(), downloads.size() == 1, file.limit);
        if (result < 0) {
            // Only an unreachable service is shown to the user; other failures just go to the log.
            if (result == -2)
                appcmd::Post(CMD_SHOW_MESSAGE, "Could not connect to Server to check for updates! Please check "
                                               "your firewall settings.");
            wxLogError("GetFile failed");
            return wxString();
        }
    }
    // downloads was filled in the order of files, so index i names the same file in both.
    for (size_t i = 0; i < downloads.size(); ++i) {
        if (!downloads[i]->MoveTo(files[i].path))
            return wxString();
    }
    // This has to follow the moves, because CheckInstaller derives the manifest and signature
    // paths from the installer's final path.
    if (!update::CheckInstaller(installer, m_publicKey))
        return wxString();
    wxLogMessage("downloaded the update installer %s; its manifest's signature is the maker's", installer);
    return installer;
}
