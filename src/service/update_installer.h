#pragma once
// The downloaded installer of a new version: where it is kept, and the
// check of its authenticity. The service offers beside the installer a
// detached Ed25519 signature of it; the installer is trusted only when that
// signature verifies against the maker's public key built into the program.
// An installer that fails is deleted, so it can never be started later.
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

// The installer's detached signature is kept beside it under this name.
wxString SignaturePath(const wxString& installerPath);

// Verifies signature (64 bytes) over data with an Ed25519 public key given
// as the base64 text of its DER form (what "openssl pkey -pubout -outform
// DER | base64" prints). False with problem set when the key is unusable,
// the signature has the wrong length, or it does not verify.
bool VerifySignature(const std::string& data, const std::string& signature,
                     const std::string& publicKeyBase64, wxString& problem);

// Reads the installer and its signature file and verifies them. When they
// fail (or cannot be read) both files are deleted and the error "the update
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
