// QMXDB's read side of the records table for the browser front end: a page
// of records as an array of record objects with a line describing what is
// shown, and the info object for the search form.
#include "storage/records_query.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <wx/log.h>

#include "app/product.h"
#include "storage/database.h"
#include "storage/object_notation.h"
#include "storage/record_rows.h"
#include "storage/settings.h"

namespace {

constexpr wxLongLong_t kMaxNumber = std::numeric_limits<wxLongLong_t>::max();

// ORDER BY terms by sort index, with the column whose index gives that
// order. Ties on duration or size fall back to the id in the same
// direction, which is the order of their indexes, so a page never repeats
// or skips a row of the one before it.
struct SortOrder {
    const char* terms;
    const char* column;
};
constexpr SortOrder kSortOrders[] = {
    {"id DESC", "id"},
    {"id ASC", "id"},
    {"duration ASC, id ASC", "duration"},
    {"duration DESC, id DESC", "duration"},
    {"size ASC, id ASC", "size"},
    {"size DESC, id DESC", "size"},
};
constexpr int kSortOrderCount = sizeof kSortOrders / sizeof kSortOrders[0];

// The comparisons a duration or size filter may use; the statement gets the
// entry from here, never the request's text.
constexpr const char* kComparisons[] = {"<", "<=", "=", ">=", ">", "<>", "!="};

const char* FindComparison(const wxString& op)
{
    for (const char* comparison : kComparisons)
        if (op == comparison)
            return comparison;
    return nullptr;
}

// The decimal digits at the start of text as a number (0 without any),
// held at the largest 64-bit number rather than overflowing.
wxLongLong_t LeadingNumber(const wxString& text)
{
    wxLongLong_t number = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            break;
        const int digit = static_cast<int>(c.GetValue() - '0');
        number = number > (kMaxNumber - digit) / 10 ? kMaxNumber : number * 10 + digit;
    }
    return number;
}

wxLongLong_t Scaled(wxLongLong_t number, wxLongLong_t factor)
{
    return number > kMaxNumber / factor ? kMaxNumber : number * factor;
}

// A LIKE pattern (with ESCAPE '\') that finds text anywhere, its "%", "_"
// and "\" matching only themselves.
wxString ContainsPattern(const wxString& text)
{
    wxString pattern = "%";
    for (wxUniChar c : text) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

constexpr const char* kLikeEscape = " LIKE ? ESCAPE '\\'";

// A full-text query of the word index that finds text as it stands (its
// quotes doubled), in the given columns.
wxString PhraseIn(const char* columns, const wxString& text)
{
    wxString phrase = text;
    phrase.Replace("\"", "\"\"");
    return wxString(columns) + " : \"" + phrase + "\"";
}

// The word index finds a text of three characters or more (its trigram
// tokenizer indexes no shorter piece).
constexpr size_t kShortestIndexedSearch = 3;

// What was said with the search's matches marked (the trigram tokenizer's
// tokens are characters, so FTS5's own snippet would count characters, not
// words).
constexpr const char* kMarkedWords = "highlight(record_words, 3, char(1), char(2))";
constexpr char kMatchStart = '\1';
constexpr char kMatchEnd = '\2';
// Words kept on each side of the first match.
constexpr int kSnippetWords = 6;

// A dozen words around the first match of a marked text, the marks taken
// out, an ellipsis where the text goes on.
std::string Snippet(const std::string& marked)
{
    const size_t start = marked.find(kMatchStart);
    const size_t end = marked.find(kMatchEnd, start);
    if (start == std::string::npos || end == std::string::npos)
        return std::string();
    // From just after the space that comes before the words kept ahead of
    // the match, to the space after the words kept behind it.
    size_t from = start;
    for (int spaces = 0; from > 0; --from)
        if (marked[from - 1] == ' ' && ++spaces > kSnippetWords)
            break;
    size_t to = end;
    for (int spaces = 0; to < marked.size(); ++to)
        if (marked[to] == ' ' && ++spaces > kSnippetWords)
            break;
    std::string snippet = from > 0 ? "\u2026" : "";
    for (size_t i = from; i < to; ++i)
        if (marked[i] != kMatchStart && marked[i] != kMatchEnd)
            snippet += marked[i];
    return to < marked.size() ? snippet + "\u2026" : snippet;
}

// The WHERE clause being built: conditions joined with AND and the values
// of their placeholders, in order.
struct Conditions {
    struct Value {
        bool isText;
        wxString text;
        wxLongLong_t number;
    };
    wxString sql;
    std::vector<Value> values;
    // Set by a condition that the sort order's index does not serve (a text
    // search, a flag, a range of the other measure). It may hold for few
    // rows or none, and walking the sort index then costs one table lookup
    // per row of the whole table: reading the table in its own order and
    // sorting what matches is several times cheaper, and bounded.
    bool readWholeTable = false;

    void Add(const wxString& condition, bool servedBySortIndex)
    {
        sql += (sql.empty() ? " WHERE " : " AND ") + condition;
        readWholeTable = readWholeTable || !servedBySortIndex;
    }
    void Text(const wxString& text) { values.push_back({true, text, 0}); }
    void Number(wxLongLong_t number) { values.push_back({false, wxString(), number}); }

    // Binds the values from placeholder 1 on; the next free index.
    int BindTo(wxSQLite3Statement& statement) const
    {
        int index = 0;
        for (const Value& value : values) {
            if (value.isText)
                statement.Bind(++index, value.text);
            else
                statement.Bind(++index, wxLongLong(value.number));
        }
        return index + 1;
    }
};

// A duration or size compared with a number in a unit chosen by the first
// letter of the unit text.
struct Measure {
    const char* column;
    struct Unit {
        char letter;  // lower case; the upper case matches as well
        wxLongLong_t factor;
        const char* label;
    };
    Unit units[2];
    const char* baseLabel;  // no unit letter matched: the value as it is
};
const Measure kDuration = {"duration", {{'h', 3600, "hours"}, {'m', 60, "minutes"}}, "seconds"};
const Measure kSize = {"size", {{'k', 1024, "KB"}, {'m', 1048576, "MB"}}, ""};

// A 0/1 column compared with op as a number, described by whether op is "1".
struct Flag {
    const char* column;
    const char* whenOne;
    const char* otherwise;
};
const Flag kUploaded = {"uploaded", "uploaded' ", "not uploaded' "};
const Flag kIncoming = {"type", "incoming' ", "outgoing' "};

// A text column that contains the value.
struct Containing {
    const char* column;
    const char* label;
};
const Containing kRecordedOn = {"timestamp", "recorded on "};
const Containing kRecordedBy = {"userhandle", "recorded by "};

// Adds the request's filter to where and returns its description part, or
// returns false when the filter is unknown or lacks what it needs.
bool AddFilter(const RecordsQuery& request, const SortOrder& sort, Conditions& where, wxString& part)
{
    const wxString& kind = request.filter;
    if (kind == "du" || kind == "sz") {
        const Measure& measure = kind == "du" ? kDuration : kSize;
        const char* comparison = FindComparison(request.op);
        if (request.value.empty() || comparison == nullptr)
            return false;
        wxLongLong_t factor = 1;
        const char* label = measure.baseLabel;
        const wxUniChar first = request.unit.empty() ? wxUniChar(' ') : request.unit[0];
        for (const Measure::Unit& unit : measure.units) {
            if (first == unit.letter || first == wxUniChar(unit.letter - 'a' + 'A')) {
                factor = unit.factor;
                label = unit.label;
                break;
            }
        }
        where.Add(wxString(measure.column) + " " + comparison + " ?",
                  wxString(measure.column) == sort.column);
        where.Number(Scaled(LeadingNumber(request.value), factor));
        part = wxString("filter '") + (kind == "du" ? "duration " : "size ") + comparison + " "
             + request.value + " " + label + "'";
        return true;
    }
    if (kind == "up" || kind == "ty") {
        const Flag& flag = kind == "up" ? kUploaded : kIncoming;
        if (request.op.empty())
            return false;
        where.Add(wxString(flag.column) + " = ?", false);
        where.Number(LeadingNumber(request.op));
        part = wxString("filter '") + (request.op == "1" ? flag.whenOne : flag.otherwise);
        return true;
    }
    if (kind == "dt" || kind == "rb") {
        const Containing& containing = kind == "dt" ? kRecordedOn : kRecordedBy;
        if (request.value.empty())
            return false;
        where.Add(wxString(containing.column) + kLikeEscape, false);
        where.Text(ContainsPattern(request.value));
        part = wxString("filter '") + containing.label + request.value + "'";
        return true;
    }
    return false;
}

// Whether the search reads the word index: it is there and finds the text.
bool SearchesWords(const wxString& text, bool wordIndex)
{
    return wordIndex && text.length() >= kShortestIndexedSearch;
}

// The search finds text in the tags, name or notes (LIKE: anywhere, ASCII
// letters in either case) or, through the word index, in what was said. The
// index also names the records whose tags, name or notes hold the text; LIKE
// then keeps exactly those it finds (the index folds the case of every
// letter), so those results are what a scan of the table gives. A shorter
// text scans the table.
void AddSearch(const wxString& text, bool wordIndex, Conditions& where)
{
    const wxString pattern = ContainsPattern(text);
    const wxString like = wxString("(tags") + kLikeEscape + " OR name" + kLikeEscape + " OR notes" + kLikeEscape + ")";
    if (!SearchesWords(text, wordIndex)) {
        where.Add(like, false);
        for (int i = 0; i < 3; ++i)
            where.Text(pattern);
        return;
    }
    const wxString indexed = "id IN (SELECT rowid FROM record_words WHERE record_words MATCH ?)";
    where.Add("((" + indexed + " AND " + like + ") OR " + indexed + ")", false);
    where.Text(PhraseIn("{name tags notes}", text));
    for (int i = 0; i < 3; ++i)
        where.Text(pattern);
    where.Text(PhraseIn("said", text));
}

// The snippets of what was said around the search's text, by record id, for
// the records of a page.
std::map<wxLongLong_t, std::string> SpokenSnippets(wxSQLite3Database& db, const wxString& text,
                                                   const std::vector<wxLongLong_t>& ids)
{
    std::map<wxLongLong_t, std::string> snippets;
    if (ids.empty())
        return snippets;
    wxString list;
    for (wxLongLong_t id : ids)
        list += wxString::Format("%s%lld", list.empty() ? "" : ",", static_cast<long long>(id));
    // The page's range of ids bounds the full-text query; the list (kept
    // out of the index by the "+") then picks the page's records. With the
    // list alone SQLite runs the whole query once for every id.
    const auto [lowest, highest] = std::minmax_element(ids.begin(), ids.end());
    wxSQLite3Statement query = db.PrepareStatement(
        wxString::FromUTF8((std::string("SELECT rowid, ") + kMarkedWords
                            + " FROM record_words WHERE record_words MATCH ? AND rowid BETWEEN ? AND ? AND +rowid IN (")
                               .c_str())
        + list + ");");
    query.Bind(1, PhraseIn("said", text));
    query.Bind(2, wxLongLong(*lowest));
    query.Bind(3, wxLongLong(*highest));
    wxSQLite3ResultSet rows = query.ExecuteQuery();
    while (rows.NextRow())
        snippets[rows.GetInt64(0).GetValue()] = Snippet(rows.GetAsString(1).utf8_string());
    return snippets;
}

// Adds each snippet to its record's object in the page: the objects end at
// the positions noted, which are taken from the last so that the earlier
// ones stay where they were.
void AddSnippets(std::string& list, const std::vector<std::pair<wxLongLong_t, size_t>>& objectEnds,
                 const std::map<wxLongLong_t, std::string>& snippets)
{
    for (auto end = objectEnds.rbegin(); end != objectEnds.rend(); ++end) {
        const auto snippet = snippets.find(end->first);
        if (snippet == snippets.end())
            continue;
        std::string member = ", 'sn':";
        storage::AppendQuoted(member, snippet->second);
        list.insert(end->second, member);
    }
}

// The record's id, or 0 (which names no record) when it is not a number.
wxLongLong_t RecordId(const wxString& text)
{
    wxLongLong_t id = 0;
    return text.ToLongLong(&id) ? id : 0;
}

// The records table's columns, found by name once a page, not for every row.
struct RecordColumns {
    explicit RecordColumns(wxSQLite3ResultSet& rows)
        : id(rows.FindColumnIndex("id")),
          name(rows.FindColumnIndex("name")),
          ext(rows.FindColumnIndex("ext")),
          tags(rows.FindColumnIndex("tags")),
          fileId(rows.FindColumnIndex("file_id")),
          handle(rows.FindColumnIndex("userhandle")),
          timestamp(rows.FindColumnIndex("timestamp")),
          notes(rows.FindColumnIndex("notes")),
          path(rows.FindColumnIndex("path")),
          duration(rows.FindColumnIndex("duration")),
          uploaded(rows.FindColumnIndex("uploaded")),
          type(rows.FindColumnIndex("type"))
    {
    }
    const int id, name, ext, tags, fileId, handle, timestamp, notes, path, duration, uploaded, type;
};

bool IsAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A text column of the current row in UTF-8, without the conversion to a
// wide text (GetBlob asks SQLite for the length first, which gives the text
// in UTF-8 whatever the file's encoding), read as GetAsString reads it: up
// to a NUL, and empty when it is not UTF-8. Valid until the next row.
std::string_view ColumnText(wxSQLite3ResultSet& rows, int column)
{
    int length = 0;
    const char* const bytes = reinterpret_cast<const char*>(rows.GetBlob(column, length));
    if (bytes == nullptr)
        return {};
    const std::string_view text(bytes, strnlen(bytes, static_cast<size_t>(length)));
    if (IsAscii(text) || wxConvUTF8.ToWChar(nullptr, 0, text.data(), text.size()) != wxCONV_FAILED)
        return text;
    return {};
}

// One row of the page, as read; its texts are valid until the next row.
struct Record {
    explicit Record(wxSQLite3ResultSet& rows, const RecordColumns& c)
        : id(rows.GetInt64(c.id).GetValue()),
          name(ColumnText(rows, c.name)),
          ext(ColumnText(rows, c.ext)),
          tags(ColumnText(rows, c.tags)),
          fileId(ColumnText(rows, c.fileId)),
          userHandle(ColumnText(rows, c.handle)),
          timestamp(ColumnText(rows, c.timestamp)),
          notes(ColumnText(rows, c.notes)),
          path(ColumnText(rows, c.path)),
          duration(rows.GetInt64(c.duration).GetValue()),
          uploaded(rows.GetInt(c.uploaded)),
          type(rows.GetInt(c.type))
    {
    }
    wxLongLong_t id;
    std::string_view name, ext, tags, fileId, userHandle, timestamp, notes, path;
    wxLongLong_t duration;
    int uploaded;
    int type;
};

// The bytes of a UTF-8 text as a file is named with it, by the conversion
// the program makes its files with (wxString::fn_str()). ASCII stands for
// itself in every file name encoding; other text is converted into
// converted.
const char* FileNameBytes(const std::string& utf8, wxCharBuffer& converted)
{
    if (IsAscii(utf8))
        return utf8.c_str();
    converted = wxString::FromUTF8(utf8.data(), utf8.size()).fn_str();
    return converted.data();
}

enum class FileState { Present, Gone, Unreachable };

// The files of a page's records, their folders each opened once: a file is
// then looked up by its name alone, not its whole path.
class PageFiles {
public:
    PageFiles() = default;
    PageFiles(const PageFiles&) = delete;
    PageFiles& operator=(const PageFiles&) = delete;
    ~PageFiles()
    {
        for (const auto& folder : m_open)
            if (folder.second >= 0)
                ::close(folder.second);
    }

    // Present (with its size) when the file is there; Gone only when its
    // folder is there without it; Unreachable when that cannot be told,
    // e.g. the folder is on a drive that is not mounted.
    FileState Probe(std::string_view folderPath, const std::string& fileName, wxLongLong_t& size)
    {
        const int folder = Folder(folderPath);
        if (folder < 0)
            return FileState::Unreachable;
        wxCharBuffer converted;
        struct stat st {};
        if (fstatat(folder, FileNameBytes(fileName, converted), &st, 0) == 0) {
            size = st.st_size;
            return S_ISDIR(st.st_mode) ? FileState::Unreachable : FileState::Present;
        }
        return errno == ENOENT ? FileState::Gone : FileState::Unreachable;
    }

private:
    // The open folder; -1 when it cannot be opened.
    int Folder(std::string_view path)
    {
        const auto found = m_open.find(path);
        if (found != m_open.end())
            return found->second;
        const std::string key(path);
        wxCharBuffer converted;
        const int fd = ::open(FileNameBytes(key, converted), O_PATH | O_DIRECTORY | O_CLOEXEC);
        m_open.emplace(key, fd);
        return fd;
    }

    std::map<std::string, int, std::less<>> m_open;  // by the folder's UTF-8 path
};

// A number appended as its decimal digits, without a format string parsed
// for every number.
void AppendNumber(std::string& out, long long value)
{
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The parts of a duration (hours of at most 2^64 / 3600 seconds fit).
void AppendTwoDigitsAtLeast(std::string& out, unsigned long long value)
{
    if (value < 10)
        out += '0';
    AppendNumber(out, static_cast<long long>(value));
}

// Written in UTF-8 straight from the columns: the page goes out in UTF-8,
// and a wide copy of every text was most of its cost.
void AppendRecordObject(std::string& out, const Record& r, wxLongLong_t size)
{
    using storage::AppendQuoted;
    out += "{'id':'";
    AppendNumber(out, r.id);
    out += "', 'n':";
    AppendQuoted(out, r.name);
    out += ", 'e':";
    AppendQuoted(out, r.ext);
    out += ", 't':";
    AppendQuoted(out, r.tags);
    out += ", 'fid':";
    AppendQuoted(out, r.fileId);
    out += ", 'uh':";
    AppendQuoted(out, r.userHandle);
    out += ", 'sz':";
    AppendQuoted(out, storage::SizeText(size));
    out += ", 'dt':";
    AppendQuoted(out, r.timestamp);
    out += ", 'du':";
    AppendQuoted(out, storage::DurationText(r.duration));
    out += ", 'up':";
    AppendNumber(out, r.uploaded);
    out += ",'ty':";
    AppendNumber(out, r.type);
    out += ", 'no':";
    AppendQuoted(out, r.notes);
    out += "}";
}

// The file's path for the log.
wxString FullPath(std::string_view folder, const std::string& fileName)
{
    return wxString::FromUTF8(folder.data(), folder.size()) + wxFILE_SEP_PATH + wxString::FromUTF8(fileName);
}

// The quoted texts of a list, separated by ", ".
wxString QuotedList(const std::vector<wxString>& texts)
{
    wxString list;
    for (const wxString& text : texts)
        list += (list.empty() ? "" : ", ") + storage::QuoteObjectText(text);
    return list;
}

}  // namespace

namespace storage {

std::string SizeText(wxLongLong_t bytes)
{
    if (bytes <= 0)
        return "Not Available";
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static const char* const units[] = {"kB", "MB", "GB", "TB"};
    double scaled = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (unit + 1 < sizeof units / sizeof units[0] && scaled >= 1024) {
        scaled /= 1024;
        ++unit;
    }
    // Always a dot, whatever the locale's decimal separator; to_chars
    // rounds as printf does in the C locale, without a stream per number.
    char text[64];
    const char* const end = std::to_chars(text, text + sizeof text, scaled, std::chars_format::fixed, 2).ptr;
    return std::string(text, static_cast<size_t>(end - text)) + " " + units[unit];
}

std::string DurationText(wxLongLong_t seconds)
{
    const bool negative = seconds < 0;
    const unsigned long long s =
        negative ? 0ULL - static_cast<unsigned long long>(seconds) : static_cast<unsigned long long>(seconds);
    std::string text = negative ? "-" : "";
    AppendTwoDigitsAtLeast(text, s / 3600);
    text += ':';
    AppendTwoDigitsAtLeast(text, s / 60 % 60);
    text += ':';
    AppendTwoDigitsAtLeast(text, s % 60);
    return text;
}

}  // namespace storage

std::string QMXDB::QueryRecords(const RecordsQuery& request, wxString& description)
{
    description.clear();
    const SortOrder& sort =
        kSortOrders[request.sort >= 0 && request.sort < kSortOrderCount ? request.sort : 0];
    Conditions where;
    if (!request.id.empty()) {
        where.Add("id = ?", true);  // the row is found by its id whatever the order
        where.Number(RecordId(request.id));
    } else if (!request.search.empty()) {
        AddSearch(request.search, m_wordIndex, where);
        description = "results for search '" + request.search + "'";
    }
    if (!request.filter.empty()) {
        wxString part;
        if (AddFilter(request, sort, where, part)) {
            description += description.empty() ? "results for " : " and ";
            description += part;
        } else {
            wxLogWarning("invalid params in advanced search %s %s %s %s", request.filter, request.op,
                         request.unit, request.value);
        }
    }
    if (description.empty())
        description = "records stored on this machine.";

    // A negative LIMIT would mean "no limit" to SQLite.
    if (request.pageSize < 1)
        return "[]";
    const wxLongLong_t offset =
        request.page > 0 ? static_cast<wxLongLong_t>(request.page) * request.pageSize : 0;

    std::string list = "[";
    const int result = Locked([&] {
        std::vector<std::pair<wxLongLong_t, wxString>> gone;
        {
            wxSQLite3Statement query = m_db.PrepareStatement(
                wxString("SELECT * FROM records") + (where.readWholeTable ? " NOT INDEXED" : "") + where.sql
                + " ORDER BY " + sort.terms + " LIMIT ? OFFSET ?;");
            const int next = where.BindTo(query);
            query.Bind(next, wxLongLong(request.pageSize));
            query.Bind(next + 1, wxLongLong(offset));
            wxSQLite3ResultSet rows = query.ExecuteQuery();
            const RecordColumns columns(rows);
            PageFiles files;
            std::string fileName;
            std::vector<std::pair<wxLongLong_t, size_t>> objectEnds;  // id, where its object's "}" is
            while (rows.NextRow()) {
                const Record record(rows, columns);
                // What wxFileName(path, name, ext) names, without its parsing.
                fileName.assign(record.name);
                if (!record.ext.empty())
                    fileName.append(".").append(record.ext);
                wxLongLong_t size = 0;
                switch (files.Probe(record.path, fileName, size)) {
                case FileState::Present:
                    if (list.size() > 1)
                        list += ", ";
                    AppendRecordObject(list, record, size);
                    objectEnds.emplace_back(record.id, list.size() - 1);
                    break;
                case FileState::Gone:
                    gone.emplace_back(record.id, FullPath(record.path, fileName));
                    break;
                case FileState::Unreachable:
                    wxLogDebug("file %s of record %lld cannot be reached; record kept",
                               FullPath(record.path, fileName), static_cast<long long>(record.id));
                    break;
                }
            }
            rows.Finalize();
            if (request.id.empty() && SearchesWords(request.search, m_wordIndex)) {
                std::vector<wxLongLong_t> ids;
                for (const auto& end : objectEnds)
                    ids.push_back(end.first);
                AddSnippets(list, objectEnds, SpokenSnippets(m_db, request.search, ids));
            }
        }
        // The page is read to its end before any row is deleted: the rows
        // whose file has gone are only noted while it is read.
        for (const auto& [id, file] : gone)
            RemoveGoneRecord(id, file);
        return 0;
    });
    // A failed read answers nothing rather than an empty library.
    if (result < 0)
        return std::string();
    list += "]";
    return list;
}

void QMXDB::RemoveGoneRecord(wxLongLong_t id, const wxString& file)
{
    // One row that cannot be deleted now is tried again at the next listing.
    Guarded([&] {
        if (storage::DeleteRow(m_db, static_cast<long>(id)) > 0) {
            QMXSettings::Get()->AdjustRecordsCount(-1);
            wxLogMessage("file %s with id %lld does not exist in QMXDB::QueryRecords", file,
                         static_cast<long long>(id));
        }
        return 0;
    });
}

wxString QMXDB::GetInfoObject()
{
    wxString info;
    const int result = Locked([&] {
        long count = 0;
        {
            wxSQLite3ResultSet rows = m_db.ExecuteQuery("SELECT count(id) FROM records;");
            if (rows.NextRow())
                rows.GetAsString(0).ToLong(&count);
        }
        const QMXSettings* settings = QMXSettings::Get();
        info = wxString::Format("{'n':'%ld', 'v':'%s', 'as':%d, 'un':", count, product::kVersion,
                                settings->GetAssociatedStatus() ? 1 : 0)
             + storage::QuoteObjectText(settings->GetUsername()) + ", 'pw':''";
        if (count < 1) {
            info += "}";
            return 0;
        }
        std::vector<wxString> pieces;
        {
            wxSQLite3ResultSet rows = m_db.ExecuteQuery("SELECT DISTINCT timestamp FROM records LIMIT 100;");
            while (rows.NextRow())
                storage::AddDistinctPieces(rows.GetAsString(0), ",", pieces);
        }
        std::vector<wxString> handles;
        {
            wxSQLite3ResultSet rows = m_db.ExecuteQuery("SELECT DISTINCT userhandle FROM records LIMIT 100;");
            while (rows.NextRow())
                handles.push_back(rows.GetAsString(0));
        }
        info += ", 'dt':[" + QuotedList(pieces) + "], 'rb':[" + QuotedList(handles) + "]}";
        return 0;
    });
    return result < 0 ? wxString() : info;
}
