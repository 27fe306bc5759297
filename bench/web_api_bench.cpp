// The local web API's list action on a large library.
//
// Makes a library of --records records (default 100,000) in a temporary
// home, each with a small file in the recordings folder, starts the real
// server (QMXHTTPD) and times, over one kept-alive HTTP/1.1 connection on
// loopback, as the front end's page would ask:
//   - a trivial request: "/" (the program information),
//   - a page of 100 records, newest first,
//   - the same page with a search text (common: about 2% of the records
//     match; rare: none does, so every record is looked at),
//   - the page with a filter (duration above 5 minutes), and with a search
//     and the filter together,
// and, in the same run, the plain page's raw SQLite query (the same SELECT
// through a connection of its own, every column read). Each is repeated
// --rounds times (default 200), interleaved; medians and the 90th
// percentile are printed in milliseconds, with the plain page against the
// sum of the raw query and the trivial request.
//
// Usage: web_api_bench [--records N] [--rounds N] [--only TEXT]
// (--only: just the measurements whose name contains TEXT, for a profiler)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <sys/stat.h>
#include <wx/wxsqlite3.h>

#include "app/web_access.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "webapi/httpd.h"

namespace {

using Clock = std::chrono::steady_clock;

// One HTTP/1.1 connection kept alive: each request reads its reply whole
// (by its Content-Length).
class KeptAliveClient {
public:
    explicit KeptAliveClient(unsigned port) : m_port(port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("cannot connect");
        const int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~KeptAliveClient() { ::close(m_fd); }

    // The reply's body.
    std::string Get(const std::string& target)
    {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port)
                                  + "\r\n\r\n";
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            throw std::runtime_error("send failed");
        size_t headerEnd;
        while ((headerEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
            Read();
        const std::string header = m_buffer.substr(0, headerEnd);
        std::string lower = header;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        const size_t at = lower.find("content-length:");
        if (header.compare(0, 12, "HTTP/1.1 200") != 0 || at == std::string::npos)
            throw std::runtime_error("unexpected reply: " + header);
        const size_t length = std::stoul(header.substr(at + 15));
        while (m_buffer.size() < headerEnd + 4 + length)
            Read();
        std::string body = m_buffer.substr(headerEnd + 4, length);
        m_buffer.erase(0, headerEnd + 4 + length);
        return body;
    }

private:
    void Read()
    {
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            throw std::runtime_error("connection closed");
        m_buffer.append(chunk, size_t(n));
    }

    unsigned m_port;
    int m_fd = -1;
    std::string m_buffer;
};

const char* const kPartners[] = {"Wendy", "Alice", "Bob", "Carol", "Dave", "Erin", "Frank", "Grace", "Heidi",
                                 "Ivan", "Judy", "Mallory", "Niaj", "Olivia", "Peggy", "Rupert", "Sybil",
                                 "Trent", "Uma", "Victor", "Walter", "Xena", "Yusuf", "Zoe", "Ana", "Ben",
                                 "Chloe", "Dmitri", "Elena", "Farid", "Gita", "Hugo", "Ines", "Jonas", "Kira",
                                 "Liam", "Mina", "Noor", "Oscar", "Pia", "Quinn", "Rosa", "Sven", "Tara",
                                 "Ugo", "Vera", "Wim", "Ximena", "Yara", "Zane"};

// Rows straight into the file, in one transaction, with a small file each.
void MakeLibrary(const wxString& dbFile, const wxString& folder, int records)
{
    wxSQLite3Database db;
    db.Open(dbFile);
    db.Begin();
    wxSQLite3Statement insert = db.PrepareStatement(
        "INSERT INTO records (name, tags, path, file_id, size, userhandle, timestamp, duration, uploaded, ext, "
        "type, notes) VALUES (?, ?, ?, '0', ?, 'me', ?, ?, ?, 'mp3', ?, ?);");
    const size_t partners = sizeof kPartners / sizeof kPartners[0];
    for (int i = 0; i < records; ++i) {
        const wxString partner = kPartners[size_t(i) % partners];
        const wxString name = wxString::Format("%s %d, 03 45 PM, Monday, 14 December 2009", partner, i);
        const int fd = ::open((folder + "/" + name + ".mp3").fn_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, "ID3", 3) != 3)
            throw std::runtime_error("cannot make a recording's file");
        ::close(fd);
        insert.Bind(1, name);
        insert.Bind(2, partner.Lower() + ", call");
        insert.Bind(3, folder);
        insert.Bind(4, 3);
        insert.Bind(5, wxString("03 45 PM, Monday, 14 December 2009"));
        insert.Bind(6, (i * 37) % 3600);
        insert.Bind(7, i % 3 == 0 ? 1 : 0);
        insert.Bind(8, 1 + i % 2);
        insert.Bind(9, i % 10 == 0 ? wxString("talked about the budget") : wxString());
        insert.ExecuteUpdate();
        insert.Reset();
    }
    db.Commit();
    db.Close();
}

struct Timed {
    const char* what;
    std::function<size_t()> run;  // returns the bytes it got, so nothing is optimised away
    std::vector<double> ms;
};

double Percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    int records = 100000;
    int rounds = 200;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records"))
            records = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
    }
    wxInitializer toolkit;
    wxLog::EnableLogging(false);

    char pattern[] = "/tmp/tarnel-web-bench-XXXXXX";
    const wxString home = mkdtemp(pattern);
    wxSetEnv("HOME", home);
    wxSetEnv("XDG_DATA_HOME", home + "/data");
    wxSetEnv("XDG_RUNTIME_DIR", home + "/run");
    ::mkdir((home + "/run").fn_str(), 0700);
    const wxString folder = home + "/recordings";
    ::mkdir(folder.fn_str(), 0700);

    QMXDB db;
    if (db.Open() < 0)
        return 1;
    std::printf("making a library of %d records...\n", records);
    MakeLibrary(db.GetFileName(), folder, records);
    QMXSettings::Get()->SetRecordsCount(records);
    QMXSettings::Get()->SetRecordDir(folder);

    WebApiHost host;
    host.db = &db;
    QMXHTTPD server(host);
    if (server.Initialize() < 0)
        return 1;
    KeptAliveClient client(server.GetPort());
    const std::string key = "&k=" + std::string(webaccess::AccessKey().utf8_str());
    auto get = [&](const std::string& target) { return client.Get(target + key).size(); };

    wxSQLite3Database raw;
    raw.Open(db.GetFileName());
    auto rawPage = [&] {
        size_t bytes = 0;
        wxSQLite3Statement query = raw.PrepareStatement("SELECT * FROM records ORDER BY id DESC LIMIT ? OFFSET ?");
        query.Bind(1, 100);
        query.Bind(2, 0);
        wxSQLite3ResultSet rows = query.ExecuteQuery();
        while (rows.NextRow())
            for (int c = 0; c < rows.GetColumnCount(); ++c)
                bytes += rows.GetAsString(c).length();
        return bytes;
    };

    std::vector<Timed> timed = {
        {"raw SQLite query, page of 100", rawPage, {}},
        {"\"/\" info (trivial request)", [&] { return get("/?cb=f"); }, {}},
        {"QMXDB::QueryRecords in the process", [&] {
             RecordsQuery query;
             query.pageSize = 100;
             wxString description;
             return db.QueryRecords(query, description).length();
         }, {}},
        {"list, page of 100", [&] { return get("/records?cb=f&a=l&nr=100&p=0&sort=0"); }, {}},
        {"list, search (2% match)", [&] { return get("/records?cb=f&a=l&nr=100&p=0&sort=0&s=wendy"); }, {}},
        {"list, search (no match)", [&] { return get("/records?cb=f&a=l&nr=100&p=0&sort=0&s=nobody"); }, {}},
        {"list, filter duration > 5 min",
         [&] { return get("/records?cb=f&a=l&nr=100&p=0&sort=0&as=du&pt=5&mt=m&op=%3E"); }, {}},
        {"list, search + filter, by size",
         [&] { return get("/records?cb=f&a=l&nr=100&p=0&sort=5&s=budget&as=du&pt=5&mt=m&op=%3E"); }, {}},
    };
    if (!only.empty())
        timed.erase(std::remove_if(timed.begin(), timed.end(),
                                   [&](const Timed& t) { return std::string(t.what).find(only) == std::string::npos; }),
                    timed.end());
    for (Timed& t : timed)
        t.run();  // warm the caches
    for (int round = 0; round < rounds; ++round) {
        for (Timed& t : timed) {
            const auto start = Clock::now();
            if (t.run() == 0)
                return 1;
            t.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::printf("%d rounds, one kept-alive connection on loopback\n", rounds);
    for (const Timed& t : timed)
        std::printf("  %-34s p50 %7.3f ms   p90 %7.3f ms\n", t.what, Percentile(t.ms, 0.5), Percentile(t.ms, 0.9));
    if (only.empty()) {
        const double plain = Percentile(timed[3].ms, 0.5);
        const double floor = Percentile(timed[0].ms, 0.5) + Percentile(timed[1].ms, 0.5);
        std::printf("plain page against raw query + trivial request: %.3f / %.3f ms = %.2fx\n", plain, floor,
                    plain / floor);
    }
    raw.Close();
    wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
    return 0;
}
