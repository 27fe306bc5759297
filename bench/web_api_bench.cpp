// The local web API's list action on a large library, before and after
// transcripts are added to it.
//
// Makes a library of --records records (default 100,000) in a temporary
// home, each with a small file in the recordings folder, starts the real
// server (QMXHTTPD) and times, over one kept-alive HTTP/1.1 connection on
// loopback, as the front end's page would ask:
//   - a trivial request: "/" (the program information),
//   - a page of 100 records, newest first,
//   - the same page with a search text (common: about 2% of the records
//     match by name; rare: none does),
//   - the page with a filter (duration above 5 minutes), and with a search
//     and the filter together,
//   - the page with a search for a word said in about 1% of the
//     transcripts and in no name, tag or note, and for a word found in no
//     record at all (both through the word index),
// and, in the same run, the plain page's raw SQLite query (the same SELECT
// through a connection of its own, every column read).
//
// Each is repeated --rounds times (default 200), interleaved, first on the
// library as made, then again after --transcripts of its records (default
// 10,000, spread over the library) are given a transcript of --words words
// (default 1,000) each, stored as the program stores them (QMXDB's
// QueueTranscript then StoreTranscript, one transaction per record). A
// transcript's lines hold 10 to 15 words, a few seconds apart, on either
// side of the call; its words come from a vocabulary of 5,000 (common
// English words first, then made-up ones) drawn with a Zipf spread, and the
// word searched for is the vocabulary's word said in the number of
// transcripts nearest to 1% of them. Medians and the 90th percentile are
// printed in milliseconds for both passes, with the ratio of the medians
// (with transcripts / before), the plain page against the sum of the raw
// query and the trivial request, and how long making the library took.
//
// Usage: web_api_bench [--records N] [--rounds N] [--transcripts N]
//                      [--words N] [--only TEXT] [--keep]
// (--transcripts 0: no second pass; --only: just the measurements whose
// name contains TEXT, for a profiler; --keep: the temporary home with the
// database file is kept, and named, for the sqlite3 shell)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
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

// Texts the library holds or the existing searches look for: no made-up
// word of the transcripts contains one (nor is part of one), so those
// searches find what they did.
const char* const kReserved[] = {"wendy", "nobody", "budget", "call", "december", "monday"};

// The most common words of a conversation, most frequent first.
const char* const kCommonWords[] = {
    "the", "and", "to", "of", "a", "i", "you", "it", "that", "is", "in", "we", "for", "on", "have", "be",
    "this", "with", "so", "but", "not", "are", "was", "just", "what", "they", "do", "can", "at", "if", "know",
    "about", "all", "like", "yeah", "okay", "right", "think", "there", "get", "one", "will", "would", "me", "my",
    "your", "from", "or", "go", "going", "well", "then", "now", "out", "up", "how", "when", "time", "see",
    "need", "want", "mean", "make", "said", "back", "next", "week", "send", "look", "good", "because",
    "really", "sure", "thing", "some", "other", "more", "them", "been", "could", "he", "she", "his", "her",
    "our", "us", "an", "as", "by", "no", "yes", "let", "take", "work", "people", "new", "first", "last", "day",
    "today", "tomorrow", "meeting", "project", "email", "number", "price", "report", "team", "plan",
    "question", "problem", "talk", "hear", "sorry", "thanks", "hello", "great", "fine", "maybe", "also",
    "still", "only", "very", "much", "many", "where", "why", "which", "who", "here", "into", "over", "than",
    "any", "these", "those", "again", "should", "did", "does", "had", "has", "were", "got", "come", "put",
    "give", "tell", "ask", "try", "keep", "start", "done", "something", "anything", "everything", "actually",
    "probably", "already", "later", "before", "after", "morning", "afternoon", "office", "client", "order",
    "account", "phone", "list", "file", "document", "update", "version", "change", "issue", "idea", "point",
    "part", "minute", "hour", "month", "year"};

constexpr size_t kVocabularySize = 5000;
// The Zipf exponent: the word of rank r is said in proportion to r^-1.2, so
// that the rarest few hundred words are each said in about 1% of the
// transcripts of 1,000 words.
constexpr double kZipfExponent = 1.2;

bool HoldsReserved(const std::string& word)
{
    for (const char* reserved : kReserved)
        if (word.find(reserved) != std::string::npos || std::string(reserved).find(word) != std::string::npos)
            return true;
    return false;
}

// A pronounceable made-up word of two or three syllables.
std::string MadeUpWord(std::mt19937_64& random)
{
    static const char kOnsets[] = "bdfghklmnprstvw";
    static const char kVowels[] = "aeiou";
    static const char* const kCodas[] = {"", "", "", "n", "r", "s", "l", "t"};
    std::string word;
    const int syllables = 2 + int(random() % 2);
    for (int i = 0; i < syllables; ++i) {
        word += kOnsets[random() % (sizeof kOnsets - 1)];
        word += kVowels[random() % (sizeof kVowels - 1)];
        word += kCodas[random() % (sizeof kCodas / sizeof kCodas[0])];
    }
    return word;
}

// The words the transcripts are made of, by rank (most said first).
std::vector<std::string> MakeVocabulary(std::mt19937_64& random)
{
    std::vector<std::string> words(std::begin(kCommonWords), std::end(kCommonWords));
    std::set<std::string> taken(words.begin(), words.end());
    while (words.size() < kVocabularySize) {
        std::string word = MadeUpWord(random);
        if (!HoldsReserved(word) && taken.insert(word).second)
            words.push_back(std::move(word));
    }
    return words;
}

// Whether word is part of another word of the vocabulary (the trigram index
// finds text inside words, so such a word is found in more transcripts than
// it is said in).
bool InsideAnother(const std::string& word, const std::vector<std::string>& vocabulary)
{
    for (const std::string& other : vocabulary)
        if (other != word && other.find(word) != std::string::npos)
            return true;
    return false;
}

// The transcripts to store: each a list of word ranks, drawn with the Zipf
// spread.
struct SpokenLibrary {
    std::vector<std::string> vocabulary;
    std::vector<std::vector<uint16_t>> transcripts;
    std::string rareWord;     // said in about 1% of the transcripts
    int rareWordTranscripts = 0;
    std::string absentWord;   // said in none, and in no name, tag or note
};

SpokenLibrary MakeSpokenLibrary(int transcripts, int words)
{
    std::mt19937_64 random(20240611);
    SpokenLibrary library;
    library.vocabulary = MakeVocabulary(random);
    std::vector<double> cumulative;
    double total = 0;
    for (size_t rank = 1; rank <= library.vocabulary.size(); ++rank)
        cumulative.push_back(total += std::pow(double(rank), -kZipfExponent));
    std::uniform_real_distribution<double> draw(0, total);
    std::vector<int> saidIn(library.vocabulary.size(), 0);  // transcripts each word is said in
    std::vector<int> lastSaidIn(library.vocabulary.size(), -1);
    library.transcripts.resize(size_t(transcripts));
    for (int t = 0; t < transcripts; ++t) {
        std::vector<uint16_t>& said = library.transcripts[size_t(t)];
        said.reserve(size_t(words));
        for (int w = 0; w < words; ++w) {
            const size_t rank = size_t(std::lower_bound(cumulative.begin(), cumulative.end(), draw(random))
                                       - cumulative.begin());
            const size_t word = std::min(rank, library.vocabulary.size() - 1);
            said.push_back(uint16_t(word));
            if (lastSaidIn[word] != t) {
                lastSaidIn[word] = t;
                ++saidIn[word];
            }
        }
    }
    // The word searched for: said in the number of transcripts nearest to
    // 1% of them, long enough to be a word one would search for, and found
    // only where it is said.
    const int target = std::max(1, transcripts / 100);
    std::vector<size_t> candidates;
    for (size_t word = 0; word < library.vocabulary.size(); ++word)
        if (library.vocabulary[word].size() >= 6 && saidIn[word] > 0)
            candidates.push_back(word);
    std::sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) {
        return std::abs(saidIn[a] - target) < std::abs(saidIn[b] - target);
    });
    for (size_t word : candidates) {
        if (!InsideAnother(library.vocabulary[word], library.vocabulary)) {
            library.rareWord = library.vocabulary[word];
            library.rareWordTranscripts = saidIn[word];
            break;
        }
    }
    // The word found nowhere: made like the vocabulary's words (so its
    // trigrams are common ones), but said by no one.
    std::set<std::string> taken(library.vocabulary.begin(), library.vocabulary.end());
    do
        library.absentWord = MadeUpWord(random);
    while (library.absentWord.size() < 7 || taken.count(library.absentWord) || HoldsReserved(library.absentWord)
           || InsideAnother(library.absentWord, library.vocabulary));
    return library;
}

// A transcript's timed lines: 10 to 15 words each, spoken at 300 to 450 ms a
// word, 1 to 4 seconds after the line before, mostly by the other side than
// the line before.
std::vector<QMXDB::TranscriptLine> TimedLines(const std::vector<uint16_t>& said,
                                              const std::vector<std::string>& vocabulary, std::mt19937_64& random)
{
    std::vector<QMXDB::TranscriptLine> lines;
    wxLongLong_t at = 500;
    int side = 0;
    for (size_t w = 0; w < said.size();) {
        const size_t count = std::min(said.size() - w, size_t(10 + random() % 6));
        QMXDB::TranscriptLine line;
        line.side = side;
        line.beginMs = at;
        for (size_t i = 0; i < count; ++i, ++w) {
            if (i > 0)
                line.text += ' ';
            line.text += vocabulary[said[w]];
        }
        line.endMs = at + static_cast<wxLongLong_t>(count * (300 + random() % 151));
        lines.push_back(std::move(line));
        at = lines.back().endMs + static_cast<wxLongLong_t>(1000 + random() % 3001);
        if (random() % 10 < 7)
            side = 1 - side;
    }
    return lines;
}

// Gives transcripts of the library's records, spread over its ids, a
// transcript each, through QMXDB as the program stores one.
void StoreTranscripts(QMXDB& db, const SpokenLibrary& spoken, int records)
{
    std::mt19937_64 random(7);
    const size_t count = spoken.transcripts.size();
    for (size_t t = 0; t < count; ++t) {
        const long id = long(1 + t * size_t(records) / count);
        if (db.QueueTranscript(id) != 0
            || db.StoreTranscript(id, TimedLines(spoken.transcripts[t], spoken.vocabulary, random)) != 0)
            throw std::runtime_error("cannot store the transcript of record " + std::to_string(id));
    }
}

// How many records the word index finds the phrase in (columns: an FTS5
// column filter, or empty for every column).
long FoundIn(wxSQLite3Database& db, const std::string& columns, const std::string& phrase)
{
    wxSQLite3Statement query = db.PrepareStatement("SELECT count(*) FROM record_words WHERE record_words MATCH ?;");
    query.Bind(1, wxString::FromUTF8((columns + "\"" + phrase + "\"").c_str()));
    wxSQLite3ResultSet rows = query.ExecuteQuery();
    return rows.NextRow() ? long(rows.GetInt64(0).GetValue()) : -1;
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Timed {
    const char* what;
    std::function<size_t()> run;  // returns the bytes it got, so nothing is optimised away
    std::vector<double> ms[2];     // before the transcripts, with them
};

double Percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

// Runs every measurement once to warm the caches, then rounds times,
// interleaved, into pass. False when a request got nothing.
bool Measure(std::vector<Timed>& timed, int rounds, int pass)
{
    for (Timed& t : timed)
        if (t.run() == 0)
            return false;
    for (int round = 0; round < rounds; ++round) {
        for (Timed& t : timed) {
            const auto start = Clock::now();
            if (t.run() == 0)
                return false;
            t.ms[pass].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    return true;
}

// The median of the measurement named what in pass; 0 when it was not run.
double Median(const std::vector<Timed>& timed, const char* what, int pass)
{
    for (const Timed& t : timed)
        if (!std::strcmp(t.what, what) && !t.ms[pass].empty())
            return Percentile(t.ms[pass], 0.5);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int records = 100000;
    int rounds = 200;
    int transcripts = 10000;
    int words = 1000;
    bool keep = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const bool valued = i + 1 < argc;
        if (!std::strcmp(argv[i], "--keep"))
            keep = true;
        else if (valued && !std::strcmp(argv[i], "--records"))
            records = std::atoi(argv[++i]);
        else if (valued && !std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[++i]);
        else if (valued && !std::strcmp(argv[i], "--transcripts"))
            transcripts = std::atoi(argv[++i]);
        else if (valued && !std::strcmp(argv[i], "--words"))
            words = std::atoi(argv[++i]);
        else if (valued && !std::strcmp(argv[i], "--only"))
            only = argv[++i];
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    transcripts = std::clamp(transcripts, 0, records);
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
    std::fflush(stdout);
    auto started = Clock::now();
    MakeLibrary(db.GetFileName(), folder, records);
    std::printf("  %.1f s (rows, their words in the index, a file each)\n", Seconds(started));
    QMXSettings::Get()->SetRecordsCount(records);
    QMXSettings::Get()->SetRecordDir(folder);

    // Drawn before the first pass, so that it can search for the same words.
    started = Clock::now();
    const SpokenLibrary spoken = MakeSpokenLibrary(transcripts, words);
    if (transcripts > 0)
        std::printf("drew %d transcripts of %d words in %.1f s; searched for: \"%s\" (said in %d), \"%s\" (in none)\n",
                    transcripts, words, Seconds(started), spoken.rareWord.c_str(), spoken.rareWordTranscripts,
                    spoken.absentWord.c_str());

    WebApiHost host;
    host.db = &db;
    auto server = std::make_unique<QMXHTTPD>(host);
    if (server->Initialize() < 0)
        return 1;
    // A connection for each pass: the server closes one left idle while the
    // transcripts are stored.
    std::unique_ptr<KeptAliveClient> client;
    const std::string key = "&k=" + std::string(webaccess::AccessKey().utf8_str());
    auto get = [&](const std::string& target) { return client->Get(target + key).size(); };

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

    const char* const kRawQuery = "raw SQLite query, page of 100";
    const char* const kTrivial = "\"/\" info (trivial request)";
    const char* const kPlainPage = "list, page of 100";
    const char* const kRareWord = "list, search word said (1%)";
    const std::string page = "/records?cb=f&a=l&nr=100&p=0&sort=0";
    std::vector<Timed> timed = {
        {kRawQuery, rawPage, {}},
        {kTrivial, [&] { return get("/?cb=f"); }, {}},
        {"QMXDB::QueryRecords in the process", [&] {
             RecordsQuery query;
             query.pageSize = 100;
             wxString description;
             return db.QueryRecords(query, description).length();
         }, {}},
        {kPlainPage, [&] { return get(page); }, {}},
        {"list, search name (2% match)", [&] { return get(page + "&s=wendy"); }, {}},
        {"list, search (no match)", [&] { return get(page + "&s=nobody"); }, {}},
        {"list, filter duration > 5 min", [&] { return get(page + "&as=du&pt=5&mt=m&op=%3E"); }, {}},
        {"list, search + filter, by size",
         [&] { return get("/records?cb=f&a=l&nr=100&p=0&sort=5&s=budget&as=du&pt=5&mt=m&op=%3E"); }, {}},
    };
    if (transcripts > 0) {
        timed.push_back({kRareWord, [&] { return get(page + "&s=" + spoken.rareWord); }, {}});
        timed.push_back({"list, search word said nowhere", [&] { return get(page + "&s=" + spoken.absentWord); }, {}});
    }
    if (!only.empty())
        timed.erase(std::remove_if(timed.begin(), timed.end(),
                                   [&](const Timed& t) { return std::string(t.what).find(only) == std::string::npos; }),
                    timed.end());

    std::printf("first pass: %d rounds, before the transcripts\n", rounds);
    std::fflush(stdout);
    client = std::make_unique<KeptAliveClient>(server->GetPort());
    if (!Measure(timed, rounds, 0))
        return 1;
    if (transcripts > 0) {
        std::printf("storing %d transcripts through QMXDB...\n", transcripts);
        std::fflush(stdout);
        started = Clock::now();
        StoreTranscripts(db, spoken, records);
        const double stored = Seconds(started);
        std::printf("  %.1f s (%.1f ms a transcript); the word index finds \"%s\" in %ld records (%ld by what was "
                    "said), \"%s\" in %ld\n",
                    stored, 1000 * stored / transcripts, spoken.rareWord.c_str(), FoundIn(raw, "", spoken.rareWord),
                    FoundIn(raw, "said : ", spoken.rareWord), spoken.absentWord.c_str(),
                    FoundIn(raw, "", spoken.absentWord));
        std::printf("second pass: %d rounds, with the transcripts\n", rounds);
        std::fflush(stdout);
        client = std::make_unique<KeptAliveClient>(server->GetPort());
        if (!Measure(timed, rounds, 1))
            return 1;
    }

    std::printf("one kept-alive connection on loopback; milliseconds\n");
    std::printf("  %-36s %9s %9s   %9s %9s   %s\n", "", "before", "", "with", "", "p50");
    std::printf("  %-36s %9s %9s   %9s %9s   %s\n", "", "p50", "p90", "p50", "p90", "ratio");
    for (const Timed& t : timed) {
        std::printf("  %-36s %9.3f %9.3f", t.what, Percentile(t.ms[0], 0.5), Percentile(t.ms[0], 0.9));
        if (!t.ms[1].empty())
            std::printf("   %9.3f %9.3f   %.2fx", Percentile(t.ms[1], 0.5), Percentile(t.ms[1], 0.9),
                        Percentile(t.ms[1], 0.5) / Percentile(t.ms[0], 0.5));
        std::printf("\n");
    }
    for (int pass = 0; pass < (transcripts > 0 ? 2 : 1); ++pass) {
        const double plain = Median(timed, kPlainPage, pass);
        const double floor = Median(timed, kRawQuery, pass) + Median(timed, kTrivial, pass);
        if (plain > 0 && floor > 0)
            std::printf("plain page against raw query + trivial request, %s: %.3f / %.3f ms = %.2fx\n",
                        pass == 0 ? "before" : "with transcripts", plain, floor, plain / floor);
    }
    const double plainBefore = Median(timed, kPlainPage, 0), plainAfter = Median(timed, kPlainPage, 1);
    if (plainBefore > 0 && plainAfter > 0)
        std::printf("plain page with transcripts against before: %.3f / %.3f ms = %.2fx (goal: unchanged)\n",
                    plainAfter, plainBefore, plainAfter / plainBefore);
    const double rare = Median(timed, kRareWord, 1);
    if (rare > 0)
        std::printf("word said in 1%% of the transcripts: p50 %.3f ms, %s the 50 ms goal\n", rare,
                    rare < 50 ? "within" : "MISSES");
    raw.Close();
    // The server leaves its folder under the home when it stops.
    client.reset();
    server.reset();
    if (keep)
        std::printf("kept: %s\n", static_cast<const char*>(db.GetFileName().utf8_str()));
    else
        wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
    return 0;
}
