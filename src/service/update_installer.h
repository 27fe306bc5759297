#pragma once
// The downloaded installer of a new version: where it is kept, and the
// check of its authenticity. The service offers beside the installer its
// manifest, a small text that names the version and the installer's
// SHA-256:
//
//   version=1.3.0.1
//   sha256=<64 lower-case hex digits>
//
// and a detached Ed25519 signature of the manifest. The installer is
// trusted only when that signature verifies against the maker's public key
// built into the program, the installer is the one the manifest names, and
// the manifest's version is newer than the running one (an older signed
// installer offered again is never installed). An installer that fails is
// deleted with its manifest, so it can never be started later.
//
// Threads: the checks and the folder on any thread; StartInstaller on the
// GUI thread (it starts a process).
#include <string>

#include <wx/string.h>

namespace update {

// The largest installer that is downloaded or checked.
inline constexpr long kMaxInstallerBytes = 512L << 20;

// The folder private to the user where the installer is kept,
// <cache folder>/update, created with mode 0700. Empty (logged) when it
// cannot be made.
wxString InstallerFolder();

// The manifest and its detached signature are kept beside the installer
// under these names.
wxString ManifestPath(const wxString& installerPath);
wxString ManifestSignaturePath(const wxString& installerPath);

// What a manifest says; false with problem set when it does not say both.
struct Manifest {
    wxString version;
    std::string sha256;  // lower-case hex
};
bool ParseManifest(const std::string& text, Manifest& manifest, wxString& problem);

// Verifies signature (64 bytes) over data with an Ed25519 public key given
// as the base64 text of its DER form (what "openssl pkey -pubout -outform
// DER | base64" prints). False with problem set when the key is unusable,
// the signature has the wrong length, or it does not verify.
bool VerifySignature(const std::string& data, const std::string& signature,
                     const std::string& publicKeyBase64, wxString& problem);

// Reads the installer, its manifest and the manifest's signature and checks
// them against each other and the running version. When they fail (or
// cannot be read) the three files are deleted and the error "the update
// installer %s is not started and was deleted: %s" is logged.
bool CheckInstaller(const wxString& installerPath, const std::string& publicKeyBase64);

// Checks the installer once more, right before the start, and starts it as
// a program of its own (no arguments, no shell, not the desktop's opener):
// 0, or -1 (logged) when the check fails or the start does.
int StartInstaller(const wxString& installerPath, const std::string& publicKeyBase64);

// True when this user may replace the running program's file: otherwise
// the program belongs to the system (the package manager updates it) and
// no installer of its own is run.
bool CanReplaceOwnProgram();

}  // namespace update
