#pragma once
// The online-service stand-in (peers/service) run as a process of its own
// for a test, on a free loopback port with a private storage folder, and
// driven through its control paths.
#include <string>

#include <wx/string.h>

#include "support/test_support.h"

namespace servicetest {

class ServiceStandIn {
public:
    // Accounts and faults from the start, as the program's flags take them.
    explicit ServiceStandIn(const std::string& account = "tester@example.com:secret");
    ~ServiceStandIn();
    ServiceStandIn(const ServiceStandIn&) = delete;
    ServiceStandIn& operator=(const ServiceStandIn&) = delete;

    unsigned Port() const { return m_port; }
    wxString BaseUrl() const { return wxString::Format("http://127.0.0.1:%u", m_port); }

    // The body of a control request ("GET", "requests?since=0"), or "" when
    // it failed.
    std::string Control(const std::string& method, const std::string& path, const std::string& body = "");
    void AddFault(const std::string& json) { Control("POST", "faults", json); }
    // Ends the process as a crash would; Start brings it back on the same
    // port with the same storage.
    void Kill();
    void Start();

private:
    testsupport::TempDir m_dir;
    int m_pid = -1;
    unsigned m_port = 0;
    std::string m_account;
};

// The values of every "key": <number> in a JSON text, in order.
std::vector<long long> JsonNumbers(const std::string& json, const std::string& key);

}  // namespace servicetest
