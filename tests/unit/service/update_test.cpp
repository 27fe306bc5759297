// The update: comparing versions, reading the service's version reply,
// asking the service, and the installer's signature check that decides
// whether a downloaded installer may ever start.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include "service/http_transfer.h"
#include "service/update_check.h"
#include "service/service_reply.h"
#include "service/update_installer.h"
#include "service_standin.h"
#include "support/test_support.h"

namespace {

// Falls back to the current directory, so without the variable the tests find the keys when run
// from the top of the source tree.
wxString SourceDir()
{
    wxString dir;
    return wxGetEnv("TARNEL_SOURCE_DIR", &dir) ? dir : wxString(".");
}

// The test-only key pair of peers/service/test-keys.
std::string TestPublicKey()
{
    // The line break at the end of the file is not part of the base64 text, so it is cut off
    // before the key is handed to the checks.
    std::string key = testsupport::ReadFile(SourceDir() + "/peers/service/test-keys/update-public-TEST-ONLY.b64");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
        key.pop_back();
    return key;
}

// Signs as the maker would, giving the 64 raw bytes of an Ed25519 signature. The tests use it for
// the installer itself and for manifests.
std::string Sign(const std::string& data)
{
    const std::string pem = testsupport::ReadFile(SourceDir() + "/peers/service/test-keys/update-signing-TEST-ONLY.pem");
    // The BIO reads straight from pem without copying it, so pem has to live until the key is
    // parsed.
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    size_t length = signature.size();
    // Ed25519 does its own hashing, so no digest is named and the data is signed in a single call.
    // A key that failed to load stops the chain before OpenSSL sees the null.
    const bool ok = key && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1
        && EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(data.data()), data.size())
               == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    // Checked after both objects are freed, so a failure here leaks nothing.
    EXPECT_TRUE(ok) << "the test key signs";
    return signature;
}

// An installer that leaves a mark file when it runs.
std::string MarkingInstaller(const wxString& mark)
{
    // The path stands in single quotes so that the shell takes it as one word even if it contains
    // blanks.
    return "#!/bin/sh\necho ran > '" + std::string(mark.utf8_str()) + "'\n";
}

}  // namespace

TEST(UpdateVersionTest, LaterVersionsAreFoundPartByPart)
{
    const struct {
        const char* server;
        bool later;  // than the program's 1.3.0.0
    } cases[] = {
        {"1.3.0.1", true},
        {"1.3.0.0", false},
        {"1.3", false},           // missing parts count as 0
        {"1.3.0.16", true},       // a part of 16 or more is a number, not a carry
        {"1.3.1.0", true},
        {"9.0.0.0", true},        // 8 and above are versions like any other
        {"10.0", true},
        {"1.2.99.99", false},
        {"1.x.4", true},          // "x" is skipped: 1.4
        {"1.3.beta.0.2", true},   // 1.3.0.2
        {"", false},
        {"1.3.0.0.9", false},     // four parts at most
        {"99999999999.0", false}, // not a number that fits: skipped
    };
    for (const auto& c : cases)
        EXPECT_EQ(update::IsLaterVersion(c.server, "1.3.0.0"), c.later) << c.server;
    // With four bits for each part, 16 would carry into the third part and make these two versions
    // equal. Asking in both directions shows that they are ordered.
    EXPECT_FALSE(update::IsLaterVersion("1.3.0.16", "1.3.1.0"));
    EXPECT_TRUE(update::IsLaterVersion("1.3.1.0", "1.3.0.16"));
}

TEST(UpdateReplyTest, OnlyAVersionDocumentIsRead)
{
    // A null in logged means that nothing at all may be logged. The script address shows the
    // milder outcome: the version is still taken and the result is 0, but the description is
    // dropped and the log says so. The other refusals return -1 and leave both texts empty.
    const struct {
        std::string xml;
        int result;
        const char* version;
        const char* description;
        const char* logged;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QMXINFO><VERSION> 1.4.0.0 </VERSION><DESC>https://s.test/n</DESC></QMXINFO>",
         0, "1.4.0.0", "https://s.test/n", nullptr},
        {"<QMXINFO><DESC></DESC><VERSION>1.3.0.0</VERSION></QMXINFO>", 0, "1.3.0.0", "", nullptr},
        // The description becomes a link: only a web address is taken.
        {"<QMXINFO><VERSION>1.4</VERSION><DESC>javascript:alert(1)</DESC></QMXINFO>", 0, "1.4", "",
         "not a web address"},
        {"<QMXINFO><VERSION>1.4", -1, "", "", "version file load failed"},
        {"", -1, "", "", "version file load failed"},
        {"<VSR><VERSION>1.4</VERSION></VSR>", -1, "", "", "unknown root node VSR"},
        {"<!DOCTYPE r [<!ENTITY a \"1.9\">]><QMXINFO><VERSION>&a;</VERSION></QMXINFO>", -1, "", "",
         "declares a document type"},
        {"<QMXINFO><DESC>" + std::string(kMaxReplyBytes, 'x') + "</DESC></QMXINFO>", -1, "", "", "is refused"},
    };
    for (const auto& c : cases) {
        // One of the texts is longer than kMaxReplyBytes, so the trace shows just its start.
        SCOPED_TRACE(c.xml.substr(0, 80));
        testsupport::CapturedLog log;
        // A fresh object and a fresh log for each case, so nothing from the case before can
        // satisfy the checks.
        update::UpdateInfo info;
        EXPECT_EQ(update::ParseUpdateInfo(c.xml, info), c.result);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.description, c.description);
        if (c.logged)
            EXPECT_TRUE(log.Contains(c.logged));
        else
            EXPECT_TRUE(log.Lines().empty());
    }
}

TEST(UpdateReplyTest, TheServiceIsAskedForItsVersion)
{
    testsupport::TempHome home;
    testsupport::CapturedLog log;
    update::UpdateInfo info;
    {
        servicetest::ServiceStandIn service;
        wxSetEnv("TARNEL_SERVICE_URL", service.BaseUrl());
        service.Control("POST", "settings", R"({"version": "1.3.0.7", "desc": "http://s.test/notes"})");
        ASSERT_EQ(update::FetchUpdateInfo(info), 0);
        EXPECT_EQ(info.version, "1.3.0.7");
        EXPECT_EQ(info.description, "http://s.test/notes");
        const std::string requests = service.Control("GET", "requests?since=0");
        EXPECT_NE(requests.find("a=cv&v=1.3.0.0"), std::string::npos) << requests;

        // A reply dripped a byte a second ends at the request's deadline.
        HttpTransfer::SetLimits({3, 60, 2});
        service.AddFault(R"({"kind": "cv", "action": "trickle", "rate": 1})");
        // The two failures have different codes: -1 here for a reply that did not finish in time,
        // -2 below when the service cannot be reached.
        EXPECT_EQ(update::FetchUpdateInfo(info), -1);
        EXPECT_TRUE(log.Contains("Timeout was reached"));
        // The limits are static and shared by later transfers, so they are put back before the
        // test goes on.
        HttpTransfer::SetLimits({});
    }
    // The stand-in is gone: nobody listens on its port.
    EXPECT_EQ(update::FetchUpdateInfo(info), -2);
    EXPECT_TRUE(log.Contains("GetFile failed"));
    wxUnsetEnv("TARNEL_SERVICE_URL");
}

TEST(InstallerSignatureTest, OnlyTheMakersSignatureOverTheWholeFileCounts)
{
    // The pattern makes the file much longer than its script lines. The byte changed below at 4000
    // lies far behind them, so a check of just the beginning would miss it.
    const std::string installer = "#!/bin/sh\necho installing\n" + testsupport::PatternBytes(5000);
    const std::string signature = Sign(installer);
    std::string changed = installer;
    changed[4000] ^= 0x01;
    // A valid signature by another key.
    EVP_PKEY* other = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    // With a null pointer here, i2d_PUBKEY allocates the buffer itself, which is why OPENSSL_free
    // releases it below.
    unsigned char* der = nullptr;
    const int derLength = i2d_PUBKEY(other, &der);
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // zero byte. For the 44 bytes of an Ed25519 public key that is 4 * 15 + 1 = 61, and the resize
    // to the returned length of 60 drops the zero.
    std::string otherKey(4 * ((derLength + 2) / 3) + 1, '\0');
    otherKey.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(otherKey.data()), der, derLength)));
    OPENSSL_free(der);
    EVP_PKEY_free(other);

    // Each bad case differs from the good one in a single respect. A signature of the wrong size
    // is reported by its length, while a wrong key and a changed file give the same message, since
    // the check cannot tell them apart.
    const struct {
        const char* what;
        std::string data;
        std::string signature;
        std::string key;
        bool valid;
        const char* problem;
    } cases[] = {
        {"good", installer, signature, TestPublicKey(), true, ""},
        {"one byte changed", changed, signature, TestPublicKey(), false, "does not match"},
        {"signature missing", installer, "", TestPublicKey(), false, "0 bytes"},
        {"signature too short", installer, signature.substr(0, 63), TestPublicKey(), false, "63 bytes"},
        {"signature too long", installer, signature + "x", TestPublicKey(), false, "65 bytes"},
        {"another key", installer, signature, otherKey, false, "does not match"},
        {"no usable key", installer, signature, "not a key", false, "public key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wxString problem;
        EXPECT_EQ(update::VerifySignature(c.data, c.signature, c.key, problem), c.valid);
        EXPECT_TRUE(problem.Contains(c.problem)) << problem;
    }
}

// The manifest that names data as version's installer.
std::string ManifestOf(const std::string& data, const std::string& version)
{
    // The buffer fits the largest digest OpenSSL has; SHA-256 fills 32 bytes of it, which become
    // 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // The fixed width keeps leading zeros: a byte of 10 becomes "0a", not "a", which would shorten
    // the hash.
    for (unsigned int i = 0; i < length; ++i)
        hex += wxString::Format("%02x", digest[i]).ToStdString();
    // The version line comes first. The "no version" case below relies on that when it cuts the
    // text after the first line break.
    return "version=" + version + "\nsha256=" + hex + "\n";
}

// An installer offered with its manifest and the manifest's signature.
void WriteOffer(const wxString& installer, const std::string& data, const std::string& manifest,
                const std::string& signature)
{
    // Writes all three files, replacing what an earlier offer left at the same paths.
    testsupport::WriteFile(installer, data);
    testsupport::WriteFile(update::ManifestPath(installer), manifest);
    testsupport::WriteFile(update::ManifestSignaturePath(installer), signature);
}

// Only an installer that the maker's signed manifest names, of a version
// newer than the running one (1.3.0.0), is kept; any other is deleted with
// its manifest, and the log says why.
TEST(InstallerSignatureTest, OnlyTheInstallerASignedManifestNamesAsNewerIsKept)
{
    testsupport::TempDir dir;
    const wxString installer = dir / "TarnelUpdate.exe";
    const std::string data = "#!/bin/sh\necho installing\n" + testsupport::PatternBytes(5000);
    const std::string manifest = ManifestOf(data, "1.3.0.1");
    std::string changed = data;
    changed[4000] ^= 0x01;
    const struct {
        const char* what;
        std::string data, manifest, signature;
        const char* problem;  // empty: kept
    } cases[] = {
        {"good", data, manifest, Sign(manifest), ""},
        {"installer changed", changed, manifest, Sign(manifest), "is not the one its manifest names"},
        {"manifest changed", data, ManifestOf(data, "9.9.9.9"), Sign(manifest), "signature does not match"},
        {"older version", data, ManifestOf(data, "1.2.9.9"), Sign(ManifestOf(data, "1.2.9.9")),
         "its version 1.2.9.9 is not newer than this one (1.3.0.0)"},
        {"the running version", data, ManifestOf(data, "1.3.0.0"), Sign(ManifestOf(data, "1.3.0.0")),
         "is not newer"},
        {"no hash", data, "version=1.3.0.1\n", Sign("version=1.3.0.1\n"), "does not name a version"},
        {"no version", data, manifest.substr(manifest.find('\n') + 1), Sign(manifest.substr(manifest.find('\n') + 1)),
         "does not name a version"},
        {"no signature", data, manifest, "", "0 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::CapturedLog log;
        // The offer is written anew for each case because a refusal deletes it.
        WriteOffer(installer, c.data, c.manifest, c.signature);
        const bool kept = !*c.problem;
        EXPECT_EQ(update::CheckInstaller(installer, TestPublicKey()), kept);
        // The three files share one fate, so a refused installer leaves no manifest or signature
        // behind for a later one.
        for (const wxString& path : {installer, update::ManifestPath(installer), update::ManifestSignaturePath(installer)})
            EXPECT_EQ(wxFileExists(path), kept) << path;
        if (!kept) {
            EXPECT_TRUE(log.Contains("is not started and was deleted: "));
            EXPECT_TRUE(log.Contains(c.problem)) << c.problem;
        }
    }
}

TEST(InstallerSignatureTest, AnInstallerStartsOnlyWhileItsManifestHolds)
{
    testsupport::TempDir dir;
    testsupport::CapturedLog log;
    const wxString installer = dir / "TarnelUpdate.exe";
    // The mark appears when an installer has run, which makes the start visible to the test from
    // outside that process.
    const wxString mark = dir / "ran";
    const std::string good = MarkingInstaller(mark);
    const std::string manifest = ManifestOf(good, "1.3.0.1");

    // Verified once, then replaced: the start checks again, refuses and deletes.
    WriteOffer(installer, good, manifest, Sign(manifest));
    ASSERT_TRUE(update::CheckInstaller(installer, TestPublicKey()));
    // The replacement is a working script too, so it is refused because its hash differs from the
    // manifest's and not because it could not run. The manifest and its signature remain valid.
    testsupport::WriteFile(installer, MarkingInstaller(mark) + "echo more >> '" + std::string(mark.utf8_str()) + "'\n");
    EXPECT_EQ(update::StartInstaller(installer, TestPublicKey()), -1);
    EXPECT_FALSE(wxFileExists(installer));
    EXPECT_FALSE(wxFileExists(update::ManifestPath(installer)));
    EXPECT_TRUE(log.Contains("is not started and was deleted: the installer is not the one its manifest names"));

    // Without its manifest it never starts either.
    testsupport::WriteFile(installer, good);
    // The refusal above deleted the manifest and its signature, so the installer now stands alone.
    EXPECT_EQ(update::StartInstaller(installer, TestPublicKey()), -1);
    EXPECT_FALSE(wxFileExists(installer));

    // A good one starts, as a program of its own, and only its owner may touch it.
    WriteOffer(installer, good, manifest, Sign(manifest));
    ::chmod(installer.fn_str(), 0644);
    // The file has just been set to 0644, which is not executable, so StartInstaller has to change
    // the mode before it can run it.
    EXPECT_EQ(update::StartInstaller(installer, TestPublicKey()), 0);
    // A return of 0 does not mean the script has finished, so the test handles events until the
    // mark shows up or the wait runs out.
    EXPECT_TRUE(testsupport::PumpEventsUntil([&] { return wxFileExists(mark); }, 20));
    struct stat info {};
    // The installer is still in place after a successful start; deletion belongs to refusals.
    ASSERT_EQ(::stat(installer.fn_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(InstallerSignatureTest, TheInstallerFolderIsPrivate)
{
    // Set up before the folder is asked for, so the test works in a temporary home and not in the
    // user's own.
    testsupport::TempHome home;
    const wxString folder = update::InstallerFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.StartsWith(home.Path()));
    struct stat info {};
    // No step here creates the folder, so a successful stat shows that InstallerFolder makes it
    // when asked.
    ASSERT_EQ(::stat(folder.fn_str(), &info), 0);
    // Full rights for the owner and none for others, so another user of the machine cannot swap an
    // installer in this folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}
