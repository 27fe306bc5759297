// "/download": a recording's file, whole or in part, streamed a window at a
// time; and only ever the file the library's record names.
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>

#include "web_api_fixture.h"

using webtest::Connection;
using webtest::HttpReply;
using webtest::WebApiTest;

TEST_F(WebApiTest, DownloadsSendTheWholeFileWithItsType)
{
    // The sizes are given in windows so that the cases stay on the edges if the constant changes:
    // four full windows with nothing left over, one byte into a second window, a single byte, and
    // no content at all.
    const size_t window = QMXHTTPD::kOutputWindow;
    const struct {
        const char* name;
        const char* ext;
        size_t size;
        const char* type;
    } cases[] = {
        {"exact windows", "mp3", 4 * window, "audio/mpeg"},
        {"a window and a byte", "wav", window + 1, "audio/wav"},
        {"one byte", "mp3", 1, "audio/mpeg"},
        {"empty", "wav", 0, "audio/wav"},
    };
    for (const auto& c : cases) {
        const std::string content = testsupport::PatternBytes(c.size, unsigned(c.size));
        const long id = AddRecording(c.name, c.ext, content);
        const HttpReply reply = Get("/download", "id=" + std::to_string(id));
        EXPECT_EQ(reply.status, 200) << c.name;
        EXPECT_EQ(reply.Header("content-type"), c.type) << c.name;
        EXPECT_EQ(reply.Header("content-length"), std::to_string(c.size)) << c.name;
        EXPECT_EQ(reply.Header("accept-ranges"), "bytes") << c.name;
        // Comparing inside EXPECT_TRUE keeps a failure readable: it prints the number of bytes
        // received instead of the binary content.
        EXPECT_TRUE(reply.body == content) << c.name << ": " << reply.body.size() << " bytes";
    }
    // The client can hold the last byte before the server has logged the end of the sending, so
    // this line is waited for. It gives the total for the file, four windows, not a count for each
    // window.
    EXPECT_TRUE(log.WaitFor(wxString::Format("sent %zu bytes", 4 * window)));
    EXPECT_TRUE(log.Contains("starting read for file " + RecordPath("exact windows", "mp3")));
}

// Two downloads read alternately, a little at a time: each gets its own
// file, complete.
TEST_F(WebApiTest, TwoDownloadsAtOnceEachGetTheirWholeFile)
{
    // Both files end partway through a window, and they differ in length and content, so bytes
    // that went to the wrong connection would show in the comparisons below.
    const std::string first = testsupport::PatternBytes(5 * QMXHTTPD::kOutputWindow + 123, 1);
    const std::string second = testsupport::PatternBytes(3 * QMXHTTPD::kOutputWindow + QMXHTTPD::kOutputWindow / 2, 2);
    const long a = AddRecording("first", "mp3", first);
    const long b = AddRecording("second", "mp3", second);
    Connection one(port), two(port);
    // Both requests are sent before either reply is read, so the two downloads are under way
    // together.
    ASSERT_TRUE(one.Send(webtest::GetRequest(port, Target("/download", "id=" + std::to_string(a)))));
    ASSERT_TRUE(two.Send(webtest::GetRequest(port, Target("/download", "id=" + std::to_string(b)))));
    std::string gotOne, gotTwo;
    // Each connection has its own flag, because the replies end at different times: an empty piece
    // ends one side while the other is read on to its end.
    for (bool moreOne = true, moreTwo = true; moreOne || moreTwo;) {
        if (moreOne) {
            // The unequal amounts, 3000 here and 1000 below, keep the two readers at different
            // places in their files.
            const std::string piece = one.Receive(3000);
            moreOne = !piece.empty();
            gotOne += piece;
        }
        if (moreTwo) {
            const std::string piece = two.Receive(1000);
            moreTwo = !piece.empty();
            gotTwo += piece;
        }
    }
    EXPECT_TRUE(webtest::ParseReply(gotOne).body == first) << gotOne.size();
    EXPECT_TRUE(webtest::ParseReply(gotTwo).body == second) << gotTwo.size();
}

// An audio player seeks with byte ranges.
TEST_F(WebApiTest, ARangeIsSentAsPartialContent)
{
    // The content must be longer than 20,000 bytes: one row starts there, and substr() throws when
    // its start lies past the end.
    const std::string content = testsupport::PatternBytes(2 * QMXHTTPD::kOutputWindow + 500, 7);
    const size_t size = content.size();
    const long id = AddRecording("seek", "mp3", content);
    // Both ends of a range count, so 100-199 is 100 bytes. A lone -10 means the last ten bytes,
    // from size - 10 to size - 1. An end past the file is cut to size - 1, while a start equal to
    // the size has no byte to send and gives 416 with only the size.
    const struct {
        std::string range;
        int status;
        std::string contentRange;
        std::string body;
    } cases[] = {
        {"bytes=100-199", 206, "bytes 100-199/" + std::to_string(size), content.substr(100, 100)},
        {"bytes=20000-", 206, "bytes 20000-" + std::to_string(size - 1) + "/" + std::to_string(size),
         content.substr(20000)},
        {"bytes=-10", 206, "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/"
                               + std::to_string(size), content.substr(size - 10)},
        {"bytes=0-999999999", 206, "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size), content},
        {"bytes=" + std::to_string(size) + "-", 416, "bytes */" + std::to_string(size), ""},
        {"bytes=0-1,5-6", 200, "", content},  // several ranges: the whole file
        {"lines=1-2", 200, "", content},
    };
    for (const auto& c : cases) {
        const HttpReply reply = webtest::Exchange(
            port, webtest::GetRequest(port, Target("/download", "id=" + std::to_string(id)), "", "Range: " + c.range + "\r\n"));
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.Header("content-range"), c.contentRange) << c.range;
        EXPECT_TRUE(reply.body == c.body) << c.range << ": " << reply.body.size() << " bytes";
    }
}

// Only a regular file directly in the record's folder is sent: not a
// record without its file, nor a link the file was replaced with (which
// could lead anywhere), nor a pipe (which would block the server).
TEST_F(WebApiTest, ADownloadSendsOnlyTheRecordsOwnFile)
{
    const long gone = AddRecording("gone", "mp3", "x");
    // Only the file goes; the record stays in the library, so the id is still known and the
    // request gets as far as looking for the file.
    ASSERT_TRUE(wxRemoveFile(RecordPath("gone", "mp3")));
    const long link = AddRecording("link", "mp3", "x");
    ASSERT_TRUE(wxRemoveFile(RecordPath("link", "mp3")));
    testsupport::WriteFile(home.Path() + "/secret", "not a recording");
    // The link's target exists and holds text, so a 404 here comes from refusing the link and not
    // from a missing file.
    ASSERT_EQ(symlink((home.Path() + "/secret").fn_str(), RecordPath("link", "mp3").fn_str()), 0);
    const long pipe = AddRecording("pipe", "mp3", "x");
    ASSERT_TRUE(wxRemoveFile(RecordPath("pipe", "mp3")));
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does so here.
    ASSERT_EQ(mkfifo(RecordPath("pipe", "mp3").fn_str(), 0600), 0);

    // The last two ids name no record: 999 was never added, and x is not a number.
    for (const std::string& id : {std::to_string(gone), std::to_string(link), std::to_string(pipe), std::string("999"),
                                 std::string("x")}) {
        const HttpReply reply = Get("/download", "id=" + id);
        EXPECT_EQ(reply.status, 404) << id;
        EXPECT_EQ(reply.body, "") << id;
        // The log gives the id as it was sent, even x, so each refusal can be matched to its
        // request.
        EXPECT_TRUE(log.WaitFor("file id " + id + " name ")) << id;
    }
    // The server still answers.
    EXPECT_EQ(Get("/stats", "cb=f").status, 200);
}
