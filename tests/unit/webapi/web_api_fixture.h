#pragma once
// The local web API running for real on loopback, over a real library in a
// temporary home with a real MP3 converter; the rest of the program is
// played by the fixture, which records what the handlers asked of it.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "support/http_client.h"
#include "mp3/mp3_converter.h"
#include "service/http_transfer.h"
#include "storage/database.h"
#include "support/test_support.h"
#include "webapi/httpd.h"

namespace webtest {

class WebApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void StartServer();

    // path?query with this run's access key added.
    std::string Target(const std::string& path, const std::string& query) const;
    HttpReply Get(const std::string& path, const std::string& query) const;
    // The body of a "/records" request with callback f.
    std::string Records(const std::string& query) const;

    // A file in the recordings folder and its row; the row's id.
    long AddRecording(const wxString& name, const wxString& ext, const std::string& content,
                      const wxString& notes = wxString());
    wxString RecordPath(const wxString& name, const wxString& ext) const;

    testsupport::UtcCLocale locale;
    testsupport::TempHome home;
    testsupport::CapturedLog log;
    std::unique_ptr<QMXDB> db;
    std::unique_ptr<MP3Converter> converter;
    std::unique_ptr<QMXHTTPD> server;
    unsigned port = 0;
    const wxString folder = home.Path() + "/My Tarnels";

    std::atomic<bool> skypeConnected{true};
    std::atomic<bool> soundServer{false};   // the sound server answers
    std::atomic<bool> skypeMissing{false};
    std::atomic<bool> recording{false};
    std::atomic<int> testCallResult{0};
    std::atomic<int> updateStatus{0};  // what the update check answers
    std::atomic<int> updateChecks{0};  // update checks begun
    PauseGate updateGate;              // paused: the check waits, as for a slow service
    const wxString logFile = home.Path() + "/it's a log.txt";
    std::mutex openedLock;  // guards opened and shown
    std::vector<wxString> opened;
    std::vector<wxString> shown;
};

// What node prints for a script (standard output), or "node failed: ...".
std::string RunNode(const std::string& script);

}  // namespace webtest
