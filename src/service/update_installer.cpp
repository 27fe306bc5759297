/*
 * Decides whether a downloaded installer may be started, and starts it. CheckInstaller reads the
 * three files and runs a chain of tests: the signature vouches for the manifest, the manifest's
 * hash for the installer, and its version for being an upgrade. The helpers pass the reason for a
 * failure back through a shared problem text, which CheckInstaller logs after deleting the files.
 * StartInstaller goes through the same check before it launches anything. The folder and path
 * functions fix the names that the download and the check both use.
 */
#include "service/update_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <wx/filename.h>
#include <wx/log.h>

#include "app/product.h"
#include "platform/data_folder.h"
#include "platform/desktop_open.h"
#include "platform/private_folder.h"
#include "service/update_check.h"

namespace update {
namespace {

constexpr size_t kSignatureBytes = 64;           // an Ed25519 signature
constexpr off_t kMaxManifestBytes = 4096;        // the manifest, and its signature

// These deleters let unique_ptr release the OpenSSL objects on every return path, including the
// early failures.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> PublicKey(const std::string& base64, wxString& problem)
{
    // Four base64 characters decode to three bytes, and the extra three are spare room. An Ed25519
    // key of 44 DER bytes is 60 characters of text: the buffer gets 48 bytes and EVP_DecodeBlock
    // writes 45, one of them for the padding.
    std::string der(base64.size() / 4 * 3 + 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                       reinterpret_cast<const unsigned char*>(base64.data()), int(base64.size()));
    if (base64.empty() || length < 0) {
        problem = "the built-in public key is not base64 text";
        return nullptr;
    }
    // d2i_PUBKEY advances the pointer it is given, so it works on this copy.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    // EVP_DecodeBlock counts the padding as bytes; d2i reads only the key.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &cursor, length));
    // d2i_PUBKEY accepts public keys of other algorithms too, so the type needs a test of its own.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        problem = "the built-in public key is not an Ed25519 key";
        return nullptr;
    }
    return key;
}

// The regular file's bytes (no link followed), at most limit of them.
bool ReadRegularFile(const wxString& path, off_t limit, std::string& bytes, wxString& problem)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The fstat
    // below then examines the opened descriptor, so the file tested is the one read, even if the
    // path is changed meanwhile.
    const int fd = ::open(path.fn_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem = wxString::Format("%s cannot be read: %s", path, strerror(errno));
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit;
    if (!ok)
        problem = path + " is not a regular file of an acceptable size";
    bytes.clear();
    char buffer[65536];
    // The limit is counted again while reading, because the file may grow after fstat. A read of 0
    // bytes is the normal end; an error or a total above the limit clears ok and stops the loop.
    for (ssize_t n; ok && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 || off_t(bytes.size()) + n > limit) {
            problem = path + " cannot be read whole";
            ok = false;
        } else {
            bytes.append(buffer, size_t(n));
        }
    }
    ::close(fd);
    return ok;
}

std::string Sha256Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The empty text returned on failure can never equal a manifest's hash, since ParseManifest
    // accepts only 64 digits.
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half comes first, so byte 0xa7 gives "a7". The digits are lower case because
        // the result is compared as text with the manifest's.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

bool IsNamedInstaller(const std::string& installer, const Manifest& manifest, wxString& problem)
{
    if (Sha256Hex(installer) == manifest.sha256)
        return true;
    problem = "the installer is not the one its manifest names";
    return false;
}

bool IsNewerThanThisOne(const Manifest& manifest, wxString& problem)
{
    if (IsLaterVersion(manifest.version, product::kVersion))
        return true;
    problem = wxString::Format("its version %s is not newer than this one (%s)", manifest.version,
                               product::kVersion);
    return false;
}

}  // namespace

wxString InstallerFolder()
{
    const wxString cache = platform::CacheFolder();
    if (cache.empty()) {
        wxLogError("no folder for the update installer: neither XDG_CACHE_HOME nor HOME is set");
        return wxString();
    }
    const wxString folder = wxFileName(cache, "update").GetFullPath();
    if (!platform::MakePrivateFolder(folder)) {
        wxLogError("could not create the folder %s for the update installer", folder);
        return wxString();
    }
    // A folder made earlier by someone else's rules is made private too.
    ::chmod(folder.fn_str(), 0700);
    return folder;
}

wxString ManifestPath(const wxString& installerPath)
{
    return installerPath + ".manifest";
}

wxString ManifestSignaturePath(const wxString& installerPath)
{
    return ManifestPath(installerPath) + ".sig";
}

bool ParseManifest(const std::string& text, Manifest& manifest, wxString& problem)
{
    // Cleared first, so a manifest lacking a line cannot pass on a value left by an earlier call.
    manifest = Manifest();
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline counts too: end becomes the text's size, and start moves
        // past it and ends the loop. Unknown lines are ignored, and a repeated key overwrites the
        // earlier value. A carriage return stays in the value, so a hash followed by one has 65
        // characters and fails the test below.
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("version=", 0) == 0)
            manifest.version = wxString::FromUTF8(line.substr(8));
        else if (line.rfind("sha256=", 0) == 0)
            manifest.sha256 = line.substr(7);
    }
    // Upper-case digits are refused here, as they could never match the lower-case text from
    // Sha256Hex.
    const bool hex = manifest.sha256.size() == 64
        && manifest.sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (manifest.version.empty() || !hex) {
        problem = "the manifest does not name a version and the installer's SHA-256";
        return false;
    }
    return true;
}

bool VerifySignature(const std::string& data, const std::string& signature, const std::string& publicKeyBase64,
                     wxString& problem)
{
    // The signature is expected as raw bytes: base64 text, or a newline added at the end, changes
    // the length and is refused here with a clearer reason than a failed verification.
    if (signature.size() != kSignatureBytes) {
        problem = wxString::Format("the signature has %zu bytes, not %zu", signature.size(), kSignatureBytes);
        return false;
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> key = PublicKey(publicKeyBase64, problem);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    // Ed25519 signs the message itself: no digest is named.
    const bool valid = context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size())
               == 1;
    if (!valid)
        problem = "the signature does not match the maker's key";
    return valid;
}

bool CheckInstaller(const wxString& installerPath, const std::string& publicKeyBase64)
{
    std::string installer, manifestText, signature;
    Manifest manifest;
    wxString problem;
    // The chain stops at the first failure, so problem holds that step's reason. The signature
    // comes before ParseManifest, so no manifest is interpreted until it has been verified. The
    // hash is taken over the bytes already in memory.
    if (ReadRegularFile(installerPath, kMaxInstallerBytes, installer, problem)
        && ReadRegularFile(ManifestPath(installerPath), kMaxManifestBytes, manifestText, problem)
        && ReadRegularFile(ManifestSignaturePath(installerPath), kMaxManifestBytes, signature, problem)
        && VerifySignature(manifestText, signature, publicKeyBase64, problem)
        && ParseManifest(manifestText, manifest, problem) && IsNamedInstaller(installer, manifest, problem)
        && IsNewerThanThisOne(manifest, problem))
        return true;
    // Some of the files may not exist when reading failed; unlink then just fails, and its result
    // is ignored.
    for (const wxString& path : {installerPath, ManifestPath(installerPath), ManifestSignaturePath(installerPath)})
        ::unlink(path.fn_str());
    wxLogError("the update installer %s is not started and was deleted: %s", installerPath, problem);
    return false;
}

int StartInstaller(const wxString& installerPath, const std::string& publicKeyBase64)
{
    // The file was created with mode 0600 by the download and cannot be executed as it is. The
    // chmod that adds the execute bit comes only after the check has passed; a failed check has
    // already logged its reason and deleted the files.
    if (!CheckInstaller(installerPath, publicKeyBase64))
        return -1;
    // Only its owner may run, read or replace it.
    ::chmod(installerPath.fn_str(), 0700);
    // StartProgram returns 0 on success, otherwise an error number that wxLogSysError turns into
    // the system's message.
    if (const int error = platform::StartProgram(installerPath)) {
        wxLogSysError(error, "the update installer %s could not be started", installerPath);
        return -1;
    }
    wxLogMessage("started the update installer %s", installerPath);
    return 0;
}

bool CanReplaceOwnProgram()
{
    char path[4096];
    // readlink does not terminate the text it writes, so one byte of the buffer is held back for
    // the zero added below.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return ::access(path, W_OK) == 0;
}

}  // namespace update
