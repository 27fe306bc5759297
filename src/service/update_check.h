#pragma once
// The version check with the online service: its request, its reply (a
// "QMXINFO" document with "VERSION" and "DESC"), and the comparison of
// version texts. The application decides what a newer version leads to.
//
// Threads: any; nothing here keeps state.
#include <string>
#include <vector>

#include <wx/string.h>

namespace update {

// The service's answer to the version check.
struct UpdateInfo {
    wxString version;      // dotted decimal, as the service wrote it (trimmed)
    wxString description;  // an http(s) address of a page about the changes, or empty
};

// The numeric parts of a dotted version text, at most four: parts that are
// not decimal numbers are skipped, and the ones after them move up.
std::vector<unsigned long> VersionParts(const wxString& version);

// True when candidate names a later version than own: the parts compared
// as numbers, one by one, a missing part counting as 0 ("1.3" equals
// "1.3.0.0", "1.3.0.16" is later than "1.3.1.0").
bool IsLaterVersion(const wxString& candidate, const wxString& own);

// Reads the reply document: 0, or -1 with the error logged ("version file
// load failed" for anything that is no acceptable document, "unknown root
// node %s" for another root). A description that is not an http or https
// address is dropped (logged as a warning): it would become a link.
int ParseUpdateInfo(const std::string& bytes, UpdateInfo& info);

// Asks the service which version is current: 0 with info filled, -2 when
// the service cannot be reached, -1 on any other failure (logged with the
// lines "curl initialize failed", "could not open file %s", "GetFile
// failed" and those of ParseUpdateInfo).
int FetchUpdateInfo(UpdateInfo& info);

// The service's addresses of the installer, its manifest and the
// manifest's detached signature, and the page from which a user installs a
// new version by hand.
wxString InstallerUrl();
wxString ManifestUrl();
wxString ManifestSignatureUrl();
wxString DownloadPageUrl();

// The name the installer is kept under.
inline constexpr const char* kInstallerName = "TarnelUpdate.exe";

}  // namespace update
