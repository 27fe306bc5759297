// The local web API through real HTTP requests on loopback: the checks that
// keep foreign callers out, the exact replies, long replies across output
// windows, the escaping that keeps every reply a valid script.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include <wx/base64.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include "app/product.h"
#include "app/web_access.h"
#include "platform/private_folder.h"
#include "storage/object_notation.h"
#include "storage/settings.h"
#include "web_api_fixture.h"

using webtest::BodyRequest;
using webtest::Exchange;
using webtest::GetRequest;
using webtest::HttpReply;
using webtest::RunNode;
using webtest::WebApiTest;

namespace {

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

std::string Quoted(const wxString& text)
{
    return Utf8(storage::QuoteObjectText(text));
}

}  // namespace

TEST_F(WebApiTest, EachPathAnswersItsExactReply)
{
    const std::string info = "i({'n':'Tarnel', 'v':'1.3.0.0', 'h':" + Quoted(wxGetHostName()) + ", 'p':"
                           + Quoted(wxGetOsDescription()) + ", 'nr':0, 'sc':1, 'rip':0, 'lu':"
                           + Quoted(QMXHTTPD::GetLastUrl())
                           + ", 'cs':'skype', 'st':'Ready to record Skype calls', 'ns':0});";
    const std::string notAssociated =
        "f({'e':-1, 's':'This machine is not associated with a <a target=\\'_blank\\' href=\\'"
        + Utf8(storage::EscapeObjectText(product::ServiceBaseUrl()))
        + "\\'>Tarnel</a> account yet! Please associate this machine and try again.'});";
    const struct {
        std::string path, query, body;
    } cases[] = {
        {"/", "cb=i", info},
        {"/stats", "cb=s.t", "s.t({'du':3, 'w':'None'});"},
        {"/stats", "", "({'du':3, 'w':'None'});"},  // no callback: the body starts with "("
        {"/records", "cb=f&a=uf&id=1", notAssociated},
        {"/records", "cb=f&a=uas&fl=1,2", notAssociated},
        {"/records", "cb=f&a=cp&n=nothing%20queued", "f({'e':100});"},
        {"/records", "cb=f&a=an&ts=00:10&b=said+hello", "f({'e':0});"},
        {"/records", "cb=f&a=stc", "f({'e':0, 's':'Successfully called Skype Test Call Service'});"},
        {"/records", "CB=f&A=df&id=0&a=l", "f({'e':0, 's':'Record successfully deleted.'});"},
        {"/records", "cb=f&a=das&fl=", "f({'e':-1, 's':'An error occurred. Please contact support with the log file.'});"},
        {"/records", "cb=f&a=p&id=77", "f({'e':-1, 's':'An error occurred. Please contact support with the log file.'});"},
        {"/records", "cb=f&a=cf&id=77", "f({'e':-1, 's':'File does not exist. It has been either moved or deleted.'});"},
        {"/records", "cb=f&a=ocf&id=x", "f({'e':-1, 's':'File does not exist. It has been either moved or deleted.'});"},
        {"/records", "cb=$&a=i", "$({'e':0, 's':{'n':'0', 'v':'1.3.0.0', 'as':0, 'un':'', 'pw':''}});"},
        {"/records", "cb=f&a=l", "f({'e':0, 's':{'m':'records stored on this machine.', 'r':[]}});"},
    };
    for (const auto& c : cases) {
        const HttpReply reply = Get(c.path, c.query);
        EXPECT_EQ(reply.status, 200) << c.path << "?" << c.query;
        EXPECT_EQ(reply.Header("content-type"), "text/plain") << c.query;
        EXPECT_EQ(reply.body, c.body) << c.path << "?" << c.query;
    }
    EXPECT_EQ(Utf8(QMXHTTPD::GetLastUrl()), Utf8(webaccess::FrontEndPageUrl("records.php", port)));

    // State the info path reports: recording, and where calls come from.
    recording = true;
    skypeConnected = false;
    const struct {
        bool soundServer, skypeMissing;
        std::string members;
    } states[] = {
        {false, false, "'cs':'', 'st':'Waiting for Skype connection...', 'ns':0}"},
        {true, true, "'cs':'sound server', 'st':'Ready to record calls from the sound server', 'ns':1}"},
    };
    for (const auto& state : states) {
        soundServer = state.soundServer;
        skypeMissing = state.skypeMissing;
        const std::string body = Get("/", "cb=i").body;
        EXPECT_NE(body.find("'sc':0, 'rip':1"), std::string::npos) << body;
        EXPECT_NE(body.find(state.members), std::string::npos) << body;
    }

    const HttpReply policy = Exchange(port, GetRequest(port, "/crossdomain.xml"));
    EXPECT_EQ(policy.body,
              "<?xml version='1.0'?>\n"
              "<!DOCTYPE cross-domain-policy SYSTEM 'http://www.adobe.com/xml/dtds/cross-domain-policy.dtd'>\n"
              "<cross-domain-policy>\n"
              "<allow-access-from domain='*' />\n"
              "</cross-domain-policy>");
    EXPECT_EQ(Get("/nothing", "cb=f").status, 404);
}

// Any web page can make the browser load these addresses; what it cannot do
// is know the key, name this server in the Host header after a DNS
// rebinding, or choose the script a reply runs. None of them gets a byte.
TEST_F(WebApiTest, ForeignCallersGetNoBytesAtAll)
{
    const std::string key = Utf8(webaccess::AccessKey());
    std::string wrongKey = key;
    wrongKey[0] = wrongKey[0] == 'a' ? 'b' : 'a';
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const struct {
        const char* what;
        std::string target;
        std::string host;
        const char* source;
        const char* logged;
    } cases[] = {
        {"another loopback address", "/?cb=f&k=" + key, own, "127.0.0.2", "invalid remote addr 127.0.0.2"},
        {"another address, even the policy", "/crossdomain.xml", own, "127.0.0.3", "invalid remote addr 127.0.0.3"},
        {"a foreign host name", "/?cb=f&k=" + key, "evil.example:" + std::to_string(port), "127.0.0.1",
         "invalid host evil.example"},
        {"a foreign host, even the policy", "/crossdomain.xml", "evil.example", "127.0.0.1", "invalid host evil.example"},
        {"another port", "/?cb=f&k=" + key, "127.0.0.1:1", "127.0.0.1", "invalid host 127.0.0.1:1"},
        {"no query", "/records", own, "127.0.0.1", "null query string"},
        {"no key", "/records?cb=f&a=l", own, "127.0.0.1", "invalid access key"},
        {"a wrong key", "/records?cb=f&a=l&k=" + wrongKey, own, "127.0.0.1", "invalid access key"},
        {"a key cut short", "/download?id=1&k=" + key.substr(0, 31), own, "127.0.0.1", "invalid access key"},
        {"a callback that is script", "/?k=" + key + "&cb=alert(1)//", own, "127.0.0.1", "invalid callback name"},
        {"a callback with a space", "/stats?k=" + key + "&cb=a%20b", own, "127.0.0.1", "invalid callback name"},
        {"a callback of 256 characters", "/stats?k=" + key + "&cb=" + std::string(256, 'a'), own, "127.0.0.1",
         "invalid callback name"},
        {"a callback of 1,000 characters", "/?k=" + key + "&cb=" + std::string(1000, 'b'), own, "127.0.0.1",
         "invalid callback name"},
        {"a callback with a NUL", "/?k=" + key + "&cb=a%00alert(1)", own, "127.0.0.1", "invalid callback name"},
        {"an unknown action", "/records?cb=f&a=zz&k=" + key, own, "127.0.0.1", "unknown action zz"},
        // Cut to nine characters, "dfxxxxxxx" names no action.
        {"an action of ten characters", "/records?cb=f&a=dfxxxxxxxx&k=" + key, own, "127.0.0.1",
         "unknown action dfxxxxxxx"},
    };
    for (const auto& c : cases) {
        const HttpReply reply = Exchange(port, GetRequest(port, c.target, c.host), c.source);
        EXPECT_TRUE(reply.Empty()) << c.what << ": " << reply.raw;
        EXPECT_TRUE(log.WaitFor(c.logged)) << c.what;
    }
    // The key never reaches the log.
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.text.Find(webaccess::AccessKey()), wxNOT_FOUND) << line.text;
    // A browser's word that the request comes from a foreign page.
    const struct {
        const char* what;
        std::string headers;
        const char* logged;
    } foreign[] = {
        {"a foreign origin", "Origin: http://evil.example\r\n", "invalid origin http://evil.example"},
        {"another port's origin", "Origin: http://127.0.0.1:1\r\n", "invalid origin http://127.0.0.1:1"},
        {"an opaque origin", "Origin: null\r\n", "invalid origin null"},
        {"a cross-site fetch", "Sec-Fetch-Site: cross-site\r\n", "cross-site request refused"},
    };
    for (const auto& c : foreign) {
        const HttpReply reply = Exchange(port, GetRequest(port, Target("/stats", "cb=f"), own, c.headers));
        EXPECT_TRUE(reply.Empty()) << c.what << ": " << reply.raw;
        EXPECT_TRUE(log.WaitFor(c.logged)) << c.what;
    }
    for (const std::string& headers : {"Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n",
                                       std::string("Sec-Fetch-Site: same-origin\r\n"),
                                       std::string("Sec-Fetch-Site: same-site\r\n")})
        EXPECT_EQ(Exchange(port, GetRequest(port, Target("/stats", "cb=f"), own, headers)).status, 200) << headers;
    const std::string longest(255, 'c');
    EXPECT_EQ(Exchange(port, GetRequest(port, Target("/stats", "cb=" + longest))).body,
              longest + "({'du':3, 'w':'None'});");

    // The front end's own forms of the host are served.
    for (const std::string& host : {own, "localhost:" + std::to_string(port), "LocalHost:" + std::to_string(port)})
        EXPECT_EQ(Exchange(port, GetRequest(port, Target("/stats", "cb=f"), host)).status, 200) << host;
}

// A list three and a half output windows long, with names in several
// scripts (some across the windows' boundaries), arrives byte for byte as
// the library wrote it, and the next request on the server is answered.
TEST_F(WebApiTest, AListLongerThanTheOutputWindowArrivesWhole)
{
    const wxString names[] = {wxString::FromUTF8("Jürgen Groß"), wxString::FromUTF8("Ελένη"),
                              wxString::FromUTF8("李小龍"), wxString::FromUTF8("Zoë 🎧")};
    int count = 0;
    wxString description;
    RecordsQuery query;
    query.pageSize = 1000;
    for (;; ++count) {
        AddRecording(wxString::Format("%s %d", names[count % 4], count), "wav", "RIFF");
        description.clear();
        if (db->QueryRecords(query, description).length() > 3 * QMXHTTPD::kOutputWindow
                                                                          + QMXHTTPD::kOutputWindow / 2)
            break;
    }
    const std::string expected = "f({'e':0, 's':{'m':'records stored on this machine.', 'r':"
                               + db->QueryRecords(query, description) + "}});";
    EXPECT_EQ(Records("a=l&nr=1000"), expected);
    EXPECT_TRUE(log.WaitFor("sent records, first fragment"));
    EXPECT_TRUE(log.WaitFor("sent saved resp, next fragment"));
    EXPECT_TRUE(log.WaitFor("sent saved resp, last fragment"));
    EXPECT_EQ(Records("a=l&nr=2&sort=1"), "f({'e':0, 's':{'m':'records stored on this machine.', 'r':"
                                              + db->QueryRecords([] {
                                                    RecordsQuery two;
                                                    two.pageSize = 2;
                                                    two.sort = 1;
                                                    return two;
                                                }(), description)
                                              + "}});");
    EXPECT_TRUE(log.WaitFor("sent page 0 of records"));
}

// Names, tags, notes and messages with apostrophes, backslashes and line
// breaks come back through a JavaScript engine exactly as stored.
TEST_F(WebApiTest, RepliesStayValidScriptsWhateverTheTextsHold)
{
    const wxString name = "O'Brien \\ \"quoted\" <b>";
    const wxString notes = wxString::FromUTF8("line one\nline 'two'\r\nback\\slash\u2028end\u2029");
    const long id = AddRecording(name, "wav", "RIFF....WAVE", notes);
    // What the engine must read: each text as UTF-8 in base64, which needs
    // no escaping of its own.
    auto expect = [](const wxString& text) {
        const wxScopedCharBuffer utf8 = text.utf8_str();
        return "Buffer.from('" + std::string(wxBase64Encode(utf8.data(), utf8.length()).utf8_str())
             + "', 'base64').toString('utf8')";
    };
    // One request after another, in this order.
    const std::string list = Records("a=l&nr=10");
    const std::string info = Records("a=i");
    const std::string tags = Records("a=et&id=" + std::to_string(id) + "&t=it%27s,a%5Cb");
    const std::string search = Records("a=l&nr=10&s=%27");
    const std::string script =
        "let got = [];\n"
        "function f(x) { got.push(x); }\n"
        + list + "\n" + info + "\n" + tags + "\n" + search + "\n"
        + "const r = got[0].s.r[0];\n"
        + "console.log(JSON.stringify([r.n === " + expect(name) + ", r.no === " + expect("00:01 : " + notes + "\n")
        + ",\n  got[1].s.rb[0] === 'bob', got[2].s === " + expect("it's, a\\b") + ",\n"
        + "  got[3].s.m === " + expect("results for search '''") + "]));\n";
    EXPECT_EQ(RunNode(script), "[true,true,true,true,true]\n") << script;
}

// The user's own tools find the server and its key in the runtime folder
// while it runs; a stopped server leaves neither the file nor a listener,
// and a new one serves as the old did.
TEST_F(WebApiTest, TheAddressFileLeadsToTheServerWhileItRuns)
{
    const wxString file = platform::RuntimeFolder(false) + "/web-api";
    const std::string expected =
        "http://127.0.0.1:" + std::to_string(port) + "/?k=" + Utf8(webaccess::AccessKey()) + "\n";
    EXPECT_EQ(testsupport::ReadFile(file), expected);
    struct stat st {};
    ASSERT_EQ(stat(file.fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const unsigned oldPort = port;
    server.reset();
    EXPECT_FALSE(wxFileExists(file));
    EXPECT_THROW(webtest::Connection{oldPort}, std::runtime_error);

    StartServer();
    EXPECT_EQ(Get("/stats", "cb=f").body, "f({'du':3, 'w':'None'});");
    EXPECT_EQ(QMXSettings::Get()->GetHttpPort(), int(port));
}

namespace {

std::string SourceFile(const std::string& relative)
{
    wxFFile file(wxString(TARNEL_SOURCE_DIR) + "/" + relative, "rb");
    std::string bytes;
    if (!file.IsOpened())
        return bytes;
    bytes.resize(size_t(file.Length()));
    file.Read(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace

// The front end's pages come from this server, with the key nowhere in
// their requests; nothing outside the pages' folder is reachable.
TEST_F(WebApiTest, ServesThePagesItWasBuiltWithAndNothingElse)
{
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const std::string records = SourceFile("web/records.php");
    ASSERT_FALSE(records.empty());
    const struct {
        std::string target;
        std::string host;
        int status;  // 0: no bytes at all
        std::string type;
    } cases[] = {
        {"/local/records.php?v=1.3.0.0&p=" + std::to_string(port), own, 200, "text/html; charset=utf-8"},
        {"/local/stats.php", "localhost:" + std::to_string(port), 200, "text/html; charset=utf-8"},
        {"/local/config.php", own, 200, "text/html; charset=utf-8"},
        {"/local/demo.php", own, 200, "text/html; charset=utf-8"},
        {"/local/firstrun.php", own, 200, "text/html; charset=utf-8"},
        {"/local/missing.php", own, 404, ""},
        {"/local/", own, 404, ""},
        {"/local/../CMakeLists.txt", own, 404, ""},
        {"/local/%2e%2e/CMakeLists.txt", own, 404, ""},
        {"/local/%2E%2E%2FCMakeLists.txt", own, 404, ""},
        {"/local/./records.php", own, 404, ""},
        {"/local//records.php", own, 404, ""},
        {"/local/records.php", "evil.example:" + std::to_string(port), 0, ""},
    };
    for (const auto& c : cases) {
        const HttpReply reply = Exchange(port, GetRequest(port, c.target, c.host));
        if (c.status == 0) {
            EXPECT_TRUE(reply.Empty()) << c.target;
            continue;
        }
        EXPECT_EQ(reply.status, c.status) << c.target;
        if (c.status != 200)
            continue;
        EXPECT_EQ(reply.Header("content-type"), c.type) << c.target;
        EXPECT_EQ(reply.Header("content-security-policy"), "default-src 'self'; frame-ancestors 'none'");
        EXPECT_EQ(reply.Header("referrer-policy"), "no-referrer");
        EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff");
    }
    EXPECT_EQ(Exchange(port, GetRequest(port, "/local/records.php")).body, records);
    EXPECT_EQ(Exchange(port, BodyRequest(port, "POST", "/local/records.php", "x")).status, 405);
}

// With TARNEL_WEB_DIR the pages come from that folder as they are now; a
// link inside it leads nowhere.
TEST_F(WebApiTest, ServesThePagesFromAFolderWhenOneIsNamed)
{
    const wxString web = home.Path() + "/web";
    ASSERT_TRUE(wxMkdir(web, 0700) && wxMkdir(web + "/lib", 0700));
    wxFFile(web + "/records.php", "wb").Write(wxString("<p>from disk</p>"));
    wxFFile(web + "/lib/app.js", "wb").Write(wxString("var a = 1;"));
    wxFFile(home.Path() + "/secret.txt", "wb").Write(wxString("secret"));
    ASSERT_EQ(::symlink((home.Path() + "/secret.txt").fn_str(), (web + "/link.js").fn_str()), 0);
    ASSERT_EQ(::symlink(home.Path().fn_str(), (web + "/up").fn_str()), 0);
    wxSetEnv("TARNEL_WEB_DIR", web);
    server.reset();
    StartServer();
    wxUnsetEnv("TARNEL_WEB_DIR");

    const struct {
        const char* target;
        int status;
        const char* body;
        const char* type;
    } cases[] = {
        {"/local/records.php", 200, "<p>from disk</p>", "text/html; charset=utf-8"},
        {"/local/lib/app.js", 200, "var a = 1;", "text/javascript; charset=utf-8"},
        {"/local/lib", 404, "", ""},
        {"/local/link.js", 404, "", ""},
        {"/local/up/secret.txt", 404, "", ""},
        {"/local/stats.php", 404, "", ""},
    };
    for (const auto& c : cases) {
        const HttpReply reply = Exchange(port, GetRequest(port, c.target));
        EXPECT_EQ(reply.status, c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(reply.body, c.body) << c.target;
            EXPECT_EQ(reply.Header("content-type"), c.type) << c.target;
        }
    }
}

// A foreign page that sends thousands of refused requests leaves a few
// lines, which together count every one of them; a refusal of another kind
// is still logged as it comes.
TEST_F(WebApiTest, AFloodOfRefusedRequestsLeavesAFewLines)
{
    const unsigned flood = 5000;
    for (unsigned i = 0; i < flood; ++i)
        ASSERT_TRUE(Exchange(port, GetRequest(port, "/records?cb=f&a=l")).Empty());
    EXPECT_TRUE(Exchange(port, GetRequest(port, "/?cb=f", "evil.example")).Empty());
    EXPECT_TRUE(log.WaitFor("invalid host evil.example"));

    // Each line stands for one refusal, or for the count it gives.
    unsigned lines = 0, counted = 0;
    const auto tally = [&] {
        lines = counted = 0;
        for (const auto& line : log.Lines()) {
            if (!line.text.StartsWith("invalid access key"))
                continue;
            ++lines;
            unsigned long more = 1;
            if (line.text.Contains("refused like it"))
                line.text.AfterLast('(').BeforeFirst(' ').ToULong(&more);
            counted += unsigned(more);
        }
        return counted == flood;
    };
    // The count of the last second arrives within the next one.
    EXPECT_TRUE(testsupport::PumpEventsUntil(tally, 5)) << counted;
    EXPECT_LE(lines, 30u);
}

// A request that waits for the online service (here the update check, held
// as a slow service holds it) keeps no other request from its answer, and
// its own reply is the one it would have had at once.
TEST_F(WebApiTest, OtherRequestsAreAnsweredWhileOneWaitsForTheService)
{
    updateGate.Pause();
    auto waiting = std::async(std::launch::async, [this] { return Get("/config", "cb=u&a=cu"); });
    ASSERT_TRUE(testsupport::PumpEventsUntil([this] { return updateChecks.load() == 1; }, 10));

    EXPECT_EQ(Records("a=l"), "f({'e':0, 's':{'m':'records stored on this machine.', 'r':[]}});");
    EXPECT_EQ(Get("/", "cb=i").status, 200);
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    updateGate.Resume();
    EXPECT_EQ(waiting.get().body, "u({'e':'0', 's':'Current version 1.3.0.0 is the latest'});");
    // A second one finds the way as the first did.
    EXPECT_EQ(Get("/config", "cb=u&a=cu").body, "u({'e':'0', 's':'Current version 1.3.0.0 is the latest'});");
}

// The server stops while one request waits for the service and another waits
// behind it: the stop waits for the one under way, and every connection is
// closed, answered whole or not at all.
TEST_F(WebApiTest, StoppingWhileRequestsWaitForTheServiceClosesThemCleanly)
{
    updateGate.Pause();
    auto first = std::async(std::launch::async, [this] { return Get("/config", "cb=u&a=cu"); });
    ASSERT_TRUE(testsupport::PumpEventsUntil([this] { return updateChecks.load() == 1; }, 10));
    auto second = std::async(std::launch::async, [this] { return Get("/records", "cb=f&a=uas&fl=1"); });

    auto stopped = std::async(std::launch::async, [this] { server.reset(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the stop must wait for the update check under way";
    updateGate.Resume();
    stopped.get();

    for (const HttpReply& reply : {first.get(), second.get()})
        EXPECT_TRUE(reply.Empty() || reply.status == 200) << reply.raw;
}
