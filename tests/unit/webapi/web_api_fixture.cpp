/*
 * Each test gets its own database, MP3 converter and HTTP server, and its requests go over a real
 * socket to the port the server reports. The server reaches the program through callbacks that
 * read the fixture's flags or record what was asked, so a test sets a flag, sends a request and
 * checks both the reply and the recorded calls. Setup builds database, converter and server in
 * that order, and teardown releases them in reverse.
 */
#include "web_api_fixture.h"

#include <cstdio>

#include <wx/filefn.h>

#include "app/web_access.h"
#include "storage/settings.h"

namespace webtest {

void WebApiTest::SetUp()
{
    QMXSettings::Delete();
    db = std::make_unique<QMXDB>();
    ASSERT_EQ(db->Open(), 0);
    wxMkdir(folder, 0700);
    QMXSettings::Get()->SetRecordDir(folder);
    converter = std::make_unique<MP3Converter>(*db);
    StartServer();
}

void WebApiTest::StartServer()
{
    WebApiHost host;
    host.db = db.get();
    host.converter = converter.get();
    // The flags are read at each call, so a test can change one while the server is running.
    host.skypeConnected = [this] { return skypeConnected.load(); };
    host.callSource = [this] { return callsource::Current(skypeConnected, soundServer); };
    host.skypeMissing = [this] { return skypeMissing.load(); };
    host.recording = [this] { return recording.load(); };
    host.statistics = [] { return wxString("'du':3, 'w':'None'"); };
    host.sendTestCall = [this] { return testCallResult.load(); };
    host.openWithDesktop = [this](const wxString& target) {
        std::lock_guard<std::mutex> lock(openedLock);
        opened.push_back(target);
        return 0;
    };
    host.showInFolder = [this](const wxString& file) {
        std::lock_guard<std::mutex> lock(openedLock);
        shown.push_back(file);
        return 0;
    };
    host.checkForUpdates = [this](wxString& version, wxString& readMore) {
        static const std::atomic<bool> never{false};
        // Counted before the wait, so a test can see that a check has begun while the gate still
        // holds it.
        ++updateChecks;
        updateGate.WaitWhilePaused(never);
        version = "1.4.0.0";
        readMore = "http://service.test/blog/1.4";
        return updateStatus.load();
    };
    host.logFilePath = [this] { return logFile; };
    server = std::make_unique<QMXHTTPD>(host);
    ASSERT_EQ(server->Initialize(), 0);
    port = server->GetPort();
}

void WebApiTest::TearDown()
{
    // The server holds raw pointers to the converter and database, and the converter refers to the
    // database, so each user goes before what it uses.
    server.reset();
    converter.reset();
    db.reset();
    QMXSettings::Delete();
}

std::string WebApiTest::Target(const std::string& path, const std::string& query) const
{
    const std::string key = "k=" + std::string(webaccess::AccessKey().utf8_str());
    // The key goes last: "a=l" becomes "a=l&k=..." and an empty query just "k=...", with no stray
    // "&".
    return path + "?" + (query.empty() ? key : query + "&" + key);
}

HttpReply WebApiTest::Get(const std::string& path, const std::string& query) const
{
    return Exchange(port, GetRequest(port, Target(path, query)));
}

std::string WebApiTest::Records(const std::string& query) const
{
    return Get("/records", "cb=f&" + query).body;
}

wxString WebApiTest::RecordPath(const wxString& name, const wxString& ext) const
{
    return wxFileName(folder, name, ext).GetFullPath();
}

long WebApiTest::AddRecording(const wxString& name, const wxString& ext, const std::string& content,
                              const wxString& notes)
{
    const wxFileName file(RecordPath(name, ext));
    testsupport::WriteFile(file.GetFullPath(), content);
    if (!notes.empty())
        db->AddPendingNote("00:01", notes);
    wxString stored;
    long id = 0;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; if the
    // lookup sets no id, 0 is returned.
    EXPECT_EQ(db->AddCallRecord(file, "tag", "bob", "03 45 PM, Monday, 14 December 2009", 65, 1, stored, false), 0);
    EXPECT_EQ(db->GetRecordId(file, id), 0);
    return id;
}

std::string RunNode(const std::string& script)
{
    testsupport::TempDir dir;
    const wxString file = dir / "script.js";
    testsupport::WriteFile(file, script);
    // Error output joins standard output, so a script's failure message reaches the returned text.
    const std::string command = "node '" + std::string(file.utf8_str()) + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "node failed: cannot start";
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = pclose(pipe);
    return status == 0 ? output : "node failed: " + output;
}

}  // namespace webtest
