// QMXDB's read side of the records table for the browser front end: a page
// of records as an array of record objects with a line describing what is
// shown, and the info object for the search form.
#include "storage/records_query.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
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

// The record's id, or 0 (which names no record) when it is not a number.
wxLongLong_t RecordId(const wxString& text)
{
    wxLongLong_t id = 0;
    return text.ToLongLong(&id) ? id : 0;
}

// One row of the page, as read.
struct Record {
    wxLongLong_t id;
    wxString name, ext, tags, fileId, userHandle, timestamp, notes, path;
    wxLongLong_t duration;
    int uploaded;
    int type;
};

enum class FileState { Present, Gone, Unreachable };

// The folders of a page's records, each opened once: a file is then looked
// up by its name alone, not its whole path. Unreachable folders hold -1.
class PageFolders {
public:
    PageFolders() = default;
    PageFolders(const PageFolders&) = delete;
    PageFolders& operator=(const PageFolders&) = delete;
    ~PageFolders()
    {
        for (const auto& folder : m_open)
            if (folder.second >= 0)
                ::close(folder.second);
    }

    int Get(const wxString& path)
    {
        const auto found = m_open.find(path);
        if (found != m_open.end())
            return found->second;
        const int fd = ::open(path.fn_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        m_open.emplace(path, fd);
        return fd;
    }

private:
    std::map<wxString, int> m_open;
};

// Present (with its size) when the file is there; Gone only when its folder
// is there without it; Unreachable when that cannot be told, e.g. the
// folder is on a drive that is not mounted.
FileState ProbeFile(int folder, const wxString& fileName, wxLongLong_t& size)
{
    if (folder < 0)
        return FileState::Unreachable;
    struct stat st {};
    if (fstatat(folder, fileName.fn_str(), &st, 0) == 0) {
        size = st.st_size;
        return S_ISDIR(st.st_mode) ? FileState::Unreachable : FileState::Present;
    }
    return errno == ENOENT ? FileState::Gone : FileState::Unreachable;
}

// A number appended as its decimal digits, without the formatting
// machinery of operator<< (a format string parsed for every number).
void AppendNumber(wxString& out, long long value)
{
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (const char* c = digits; c != end; ++c)
        out += wxUniChar(*c);
}

// Appended in place from wide literals: a narrow literal would be
// converted through the locale at every use, and copies of each text were
// most of a page's cost.
void AppendRecordObject(wxString& out, const Record& r, wxLongLong_t size)
{
    using storage::AppendQuoted;
    out << wxS("{'id':'");
    AppendNumber(out, r.id);
    out << wxS("', 'n':");
    AppendQuoted(out, r.name);
    out << wxS(", 'e':");
    AppendQuoted(out, r.ext);
    out << wxS(", 't':");
    AppendQuoted(out, r.tags);
    out << wxS(", 'fid':");
    AppendQuoted(out, r.fileId);
    out << wxS(", 'uh':");
    AppendQuoted(out, r.userHandle);
    out << wxS(", 'sz':");
    AppendQuoted(out, storage::SizeText(size));
    out << wxS(", 'dt':");
    AppendQuoted(out, r.timestamp);
    out << wxS(", 'du':");
    AppendQuoted(out, storage::DurationText(r.duration));
    out << wxS(", 'up':");
    AppendNumber(out, r.uploaded);
    out << wxS(",'ty':");
    AppendNumber(out, r.type);
    out << wxS(", 'no':");
    AppendQuoted(out, r.notes);
    out << wxS("}");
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

wxString SizeText(wxLongLong_t bytes)
{
    if (bytes <= 0)
        return "Not Available";
    if (bytes < 1024)
        return wxString::Format("%lld B", static_cast<long long>(bytes));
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
    return wxString::FromAscii(text, end - text) + " " + units[unit];
}

wxString DurationText(wxLongLong_t seconds)
{
    const bool negative = seconds < 0;
    const unsigned long long s =
        negative ? 0ULL - static_cast<unsigned long long>(seconds) : static_cast<unsigned long long>(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%s%02llu:%02llu:%02llu", negative ? "-" : "", s / 3600, s / 60 % 60, s % 60);
    return wxString::FromAscii(text);
}

}  // namespace storage

wxString QMXDB::QueryRecords(const RecordsQuery& request, wxString& description)
{
    description.clear();
    const SortOrder& sort =
        kSortOrders[request.sort >= 0 && request.sort < kSortOrderCount ? request.sort : 0];
    Conditions where;
    if (!request.id.empty()) {
        where.Add("id = ?", true);  // the row is found by its id whatever the order
        where.Number(RecordId(request.id));
    } else if (!request.search.empty()) {
        const wxString pattern = ContainsPattern(request.search);
        where.Add(wxString("(tags") + kLikeEscape + " OR name" + kLikeEscape + " OR notes" + kLikeEscape
                      + ")",
                  false);
        for (int i = 0; i < 3; ++i)
            where.Text(pattern);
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

    wxString list;
    const int result = Locked([&] {
        std::vector<Record> page;
        {
            wxSQLite3Statement query = m_db.PrepareStatement(
                wxString("SELECT * FROM records") + (where.readWholeTable ? " NOT INDEXED" : "") + where.sql
                + " ORDER BY " + sort.terms + " LIMIT ? OFFSET ?;");
            const int next = where.BindTo(query);
            query.Bind(next, wxLongLong(request.pageSize));
            query.Bind(next + 1, wxLongLong(offset));
            wxSQLite3ResultSet rows = query.ExecuteQuery();
            // The columns are found by name once, not for every row.
            const int id = rows.FindColumnIndex("id"), name = rows.FindColumnIndex("name"),
                      ext = rows.FindColumnIndex("ext"), tags = rows.FindColumnIndex("tags"),
                      fileId = rows.FindColumnIndex("file_id"), handle = rows.FindColumnIndex("userhandle"),
                      timestamp = rows.FindColumnIndex("timestamp"), notes = rows.FindColumnIndex("notes"),
                      path = rows.FindColumnIndex("path"), duration = rows.FindColumnIndex("duration"),
                      uploaded = rows.FindColumnIndex("uploaded"), type = rows.FindColumnIndex("type");
            while (rows.NextRow()) {
                page.push_back({rows.GetInt64(id).GetValue(), rows.GetAsString(name), rows.GetAsString(ext),
                                rows.GetAsString(tags), rows.GetAsString(fileId), rows.GetAsString(handle),
                                rows.GetAsString(timestamp), rows.GetAsString(notes), rows.GetAsString(path),
                                rows.GetInt64(duration).GetValue(), rows.GetInt(uploaded), rows.GetInt(type)});
            }
        }
        // The page is read to its end before any row is deleted.
        PageFolders folders;
        for (const Record& record : page) {
            // What wxFileName(path, name, ext) names, without its parsing.
            const wxString fileName = record.name + (record.ext.empty() ? wxString() : wxS(".") + record.ext);
            const auto file = [&] { return record.path + wxFILE_SEP_PATH + fileName; };
            wxLongLong_t size = 0;
            switch (ProbeFile(folders.Get(record.path), fileName, size)) {
            case FileState::Present:
                if (!list.empty())
                    list << wxS(", ");
                AppendRecordObject(list, record, size);
                break;
            case FileState::Gone:
                RemoveGoneRecord(record.id, file());
                break;
            case FileState::Unreachable:
                wxLogDebug("file %s of record %lld cannot be reached; record kept", file(),
                           static_cast<long long>(record.id));
                break;
            }
        }
        return 0;
    });
    // A failed read answers nothing rather than an empty library.
    return result < 0 ? wxString() : "[" + list + "]";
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
