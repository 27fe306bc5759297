// The online service client's pieces that need no server: the password
// digest, the form fields, the file ids it accepts and the replies it reads.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "service/http_transfer.h"
#include "service/service_reply.h"
#include "service/sha1.h"
#include "service/uploader.h"
#include "support/test_support.h"

// The 56-letter text is a padding edge case: with one marker byte and eight length bytes it needs
// 65 bytes, one more than a 64-byte block, so a second block is added. The million letters run
// through many blocks.
TEST(Sha1Test, DigestsAreTheStandardsTestVectors)
{
    const struct {
        wxString text;
        const char* digest;
    } vectors[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {wxString(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& v : vectors)
        EXPECT_EQ(Sha1Hex(v.text), v.digest) << v.text.Left(20);
    // The text's UTF-8 bytes: "é" is c3 a9 (digest as Python's hashlib gives it).
    EXPECT_EQ(Sha1Hex(wxString::FromUTF8("\xc3\xa9")), "bf15be717ac1b080b4f1c456692825891ff5073d") << "é";

    // Feeding "ab" and then "c" must give the digest of "abc" from the first vector, which starts
    // with a9 and ends with 9d. process returns the number of bytes it took.
    SHA1 sha;
    EXPECT_EQ(sha.process("ab", 2), 2);
    EXPECT_EQ(sha.process("c", 1), 1);
    const uint8_t* digest = sha.finish();
    EXPECT_EQ(digest[0], 0xa9);
    // After finish the object refuses input with -1 until reset makes it ready for a new text.
    EXPECT_EQ(sha.process("x", 1), -1) << "finished";
    sha.reset();
    EXPECT_EQ(sha.process("abc", 3), 3);
    EXPECT_EQ(sha.finish()[19], 0x9d);
}

TEST(FormFieldsTest, ServiceFieldsSplitIntoPartsAndTheLogLeavesSecretsOut)
{
    // A part is split at its first "=", so "key=a=b" gives the value "a=b". The nothing between
    // "&&" makes no field, while "empty=" stays as a field with an empty value.
    const FormFields fields = ParseFormFields("key=a=b&acl=private&&empty=");
    EXPECT_EQ(fields, (FormFields{{"key", "a=b"}, {"acl", "private"}, {"empty", ""}}));
    // The second argument lists the fields to leave out. "p" disappears with its name and its
    // value, and the others keep their order.
    EXPECT_EQ(FormFieldsText({{"a", "am"}, {"u", "x@y"}, {"p", "secret"}, {"h", "box"}}, {"p"}), "a=am&u=x@y&h=box");
}

TEST(FileIdTest, OnlyPlainNamesMayNameTheUploadedFile)
{
    for (const char* good : {"77", "a1b2", "file-id_3", "x.y"})
        EXPECT_TRUE(IsSafeFileId(good)) << good;
    // Both kinds of slash and ".." could lead out of a folder, and a line break or an escape
    // character could garble a log or terminal.
    for (const char* bad : {"", "../x", "..", "a/b", "a\\b", "/etc/passwd", "a\nb", "\x1b[31m"})
        EXPECT_FALSE(IsSafeFileId(bad)) << bad;
}

TEST(ServiceReplyTest, ChildrenAreReadByNameTheLastOneWinning)
{
    testsupport::TempDir dir;
    // A missing child leaves its field empty, blanks around the code are trimmed, and an unknown
    // child such as X is ignored. An HTML error page still counts as loaded, so a caller has to
    // look at root as well.
    const struct {
        const char* xml;
        bool loaded;
        const char* root;
        const char* code;
        const char* message;
        const char* link;
        const char* fileId;
    } cases[] = {
        {"<VSR><E>0</E><S>Welcome</S></VSR>", true, "VSR", "0", "Welcome", "", ""},
        {"<?xml version='1.0'?><VSR><X>skip</X><U>http://a\\/b</U><E> -3 </E><S>No</S><S>Last</S><I>77</I></VSR>", true,
         "VSR", "-3", "Last", "http://a\\/b", "77"},
        {"<VSR><S>Gr\xc3\xbc\xc3\x9f &amp; &lt;b&gt;</S></VSR>", true, "VSR", "", "Grüß & <b>", "", ""},
        {"<html><body>502</body></html>", true, "html", "", "", "", ""},
        {"not xml", false, "", "", "", "", ""},
        {"", false, "", "", "", "", ""},
        // A document type could declare entities that grow the reply.
        {"<!DOCTYPE r [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><VSR><S>&b;&b;</S></VSR>",
         false, "", "", "", "", ""},
        {"<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><VSR><S>x</S></VSR>", false, "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // The cases share one path, each overwriting the previous reply.
        const wxString path = dir / "reply";
        testsupport::WriteFile(path, c.xml);
        const ServiceReply reply = ReadServiceReply(path);
        EXPECT_EQ(reply.loaded, c.loaded) << c.xml;
        EXPECT_EQ(reply.root, c.root) << c.xml;
        EXPECT_EQ(reply.code, c.code) << c.xml;
        EXPECT_EQ(reply.message, wxString::FromUTF8(c.message)) << c.xml;
        EXPECT_EQ(reply.link, c.link) << c.xml;
        EXPECT_EQ(reply.fileId, c.fileId) << c.xml;
    }
    // More than a reply can be is not read.
    testsupport::WriteFile(dir / "reply", "<VSR><S>" + std::string(kMaxReplyBytes, 'x') + "</S></VSR>");
    // The text alone is kMaxReplyBytes long, so with its tags the file is over the limit.
    EXPECT_FALSE(ReadServiceReply(dir / "reply").loaded);

    ServiceReply reply;
    // Starts at a value the reply does not contain, so reading -3 shows that Code wrote it.
    long code = 1;
    reply.code = "-3";
    EXPECT_TRUE(reply.Code(code));
    EXPECT_EQ(code, -3);
    reply.code = "ok";
    EXPECT_FALSE(reply.Code(code));
}

TEST(ReplyFileTest, IsPrivateAndGoesWithItsObject)
{
    // Declared outside the block so the path can still be checked once the ReplyFile is gone.
    wxString path;
    {
        ReplyFile file;
        ASSERT_TRUE(file.IsOk());
        path = file.Path();
        EXPECT_TRUE(wxFileName(path).GetName().StartsWith("QMX"));
        struct stat st {};
        ASSERT_EQ(stat(path.fn_str(), &st), 0);
        // The mask drops the file type bits from st_mode and leaves the permissions: read and
        // write for the owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // stdio buffers this write, and Text must return it although the test does not flush.
        fputs("<VSR/>", file.Get());
        EXPECT_EQ(file.Text(), "<VSR/>");
    }
    EXPECT_FALSE(wxFileExists(path));
}
