#include "service_standin.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/http_client.h"

extern char** environ;

namespace servicetest {

ServiceStandIn::ServiceStandIn(const std::string& account) : m_account(account)
{
    Start();
}

ServiceStandIn::~ServiceStandIn()
{
    Kill();
}

void ServiceStandIn::Start()
{
    const char* source = std::getenv("TARNEL_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/peers/service/service_standin.py";
    // A port file left by an earlier Start is removed before launching, or the wait below would
    // accept it before the new process listens.
    const std::string portFile = std::string((m_dir / "port").utf8_str());
    ::unlink(portFile.c_str());
    std::vector<std::string> args = {"/usr/bin/python3", script, "--quiet", "--port", std::to_string(m_port),
                                     "--port-file", portFile, "--storage", std::string((m_dir / "storage").utf8_str())};
    if (!m_account.empty()) {
        args.push_back("--account");
        args.push_back(m_account);
    }
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start the service stand-in");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string port = testsupport::ReadFile(m_dir / "port");
        // The closing line break marks a finished write; without it, half a number could be taken
        // for the port.
        if (!port.empty() && port.back() == '\n') {
            m_port = unsigned(std::stoul(port));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the service stand-in did not start");
}

void ServiceStandIn::Kill()
{
    // Makes a second Kill harmless, as when the destructor follows an explicit one. Passing -1 to
    // kill would signal every process the user may signal.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

std::string ServiceStandIn::Control(const std::string& method, const std::string& path, const std::string& body)
{
    const std::string target = "/_control/" + path;
    const std::string request = method == "GET" ? webtest::GetRequest(m_port, target)
                                                : webtest::BodyRequest(m_port, method, target, body);
    return webtest::Exchange(m_port, request).body;
}

std::vector<long long> JsonNumbers(const std::string& json, const std::string& key)
{
    std::vector<long long> numbers;
    const std::string quoted = "\"" + key + "\":";
    // Blanks after the colon are skipped, so both "n":5 and "n": 5 give 5.
    for (size_t at = json.find(quoted); at != std::string::npos; at = json.find(quoted, at + 1)) {
        size_t start = at + quoted.size();
        while (start < json.size() && json[start] == ' ')
            ++start;
        numbers.push_back(std::atoll(json.c_str() + start));
    }
    return numbers;
}

}  // namespace servicetest
