// QMXDB operations on the settings row (id 0) and the object texts built
// from it.
#include <map>

#include <wx/log.h>

#include "storage/database.h"
#include "storage/object_notation.h"
#include "storage/settings.h"
#include "storage/user_prompts.h"

namespace {

// The settings columns after id, in table order: the order of the positional
// insert and of the full update.
const char* const kColumns[] = {
    "auto_record", "record_dir", "disable_notifications", "logging_status", "auto_update",
    "auto_download", "auto_install", "record_file_format", "mp3_sampling_rate", "mp3_bitrate",
    "run_at_startup", "associated_status", "username", "password", "auto_upload",
    "echo_cancellation", "rec_threshold", "enc_bufsize", "mp3_mode", "show_toolbar",
    "browser_ui", "http_port", "audio_io", "browser_width", "browser_height",
    "browser_screenX", "browser_screenY", "speaker_gain", "speaker_mute", "time_format",
    "record_apps", "record_app_names", "transcribe",
};
// Evaluates to 33. Both statement builders take their number of placeholders from it, so a new
// column needs an entry in kColumns, a bind at the same position in BindRow and a read in ReadRow.
constexpr int kColumnCount = sizeof kColumns / sizeof kColumns[0];

// Single-quoted like the values inside the objects. BuildObject hands it out in place of an object
// when the query fails.
const char* const kObjectError = "'An error occurred. Please contact support with the log file'";

// Builds an insert without column names, so SQLite matches values to columns purely by position:
// the table must have exactly 34 columns, the id and then the 33 of kColumns in the same order.
wxString InsertRowStatement()
{
    wxString text = "INSERT INTO settings VALUES (0";
    // Each placeholder brings its own leading comma because the literal id 0 already stands before
    // the first one.
    for (int i = 0; i < kColumnCount; ++i)
        text += ", ?";
    return text + ");";
}

// Yields "UPDATE settings SET auto_record=?, record_dir=?, ... WHERE id=0;". The columns are named
// here, so the table's own order does not matter, but the order of the placeholders must still be
// that of BindRow.
wxString UpdateRowStatement()
{
    wxString text = "UPDATE settings SET ";
    for (int i = 0; i < kColumnCount; ++i)
        text += wxString(i ? ", " : "") + kColumns[i] + "=?";
    return text + " WHERE id=0;";
}

// Binds the values in column order, starting at parameter 1.
void BindRow(wxSQLite3Statement& statement, const SettingsValues& v)
{
    // The helpers increment before binding, so autoRecord goes to parameter 1 and transcribe to
    // parameter 33. The order of the calls below is therefore the mapping to columns: swapping two
    // settings of the same type would compile, run and store each in the other's column.
    int n = 0;
    auto flag = [&](bool value) { statement.Bind(++n, value ? 1 : 0); };
    auto number = [&](int value) { statement.Bind(++n, value); };
    auto text = [&](const wxString& value) { statement.Bind(++n, value); };
    flag(v.autoRecord);
    text(v.recordDir);
    flag(v.disableNotifications);
    flag(v.loggingStatus);
    flag(v.autoUpdate);
    flag(v.autoDownload);
    flag(v.autoInstall);
    number(v.recordFileFormat);
    number(v.mp3SamplingRate);
    number(v.mp3Bitrate);
    flag(v.runAtStartup);
    flag(v.associatedStatus);
    text(v.username);
    text(v.password);
    flag(v.autoUpload);
    flag(v.echoCancellation);
    number(v.recThreshold);
    number(v.encBufsize);
    flag(v.mp3Mode);
    flag(v.showToolbar);
    flag(v.browserUi);
    number(v.httpPort);
    number(v.audioIo);
    number(v.browserWidth);
    number(v.browserHeight);
    number(v.browserScreenX);
    number(v.browserScreenY);
    // The one floating-point column, bound directly so that the value is not cut to an integer.
    statement.Bind(++n, v.speakerGain);
    number(v.speakerMute);
    number(v.timeFormat);
    flag(v.recordApplications);
    text(v.recordApplicationNames);
    flag(v.transcribe);
}

// Reads the columns a row has by name. A column the file lacks (an upgrade
// that stopped early) leaves its member as it was instead of failing the
// whole load.
class RowReader {
public:
    // Maps names to positions once, so the lookups need no further search of the result set. Keys
    // compare case-sensitively, so browser_screenX must be spelt exactly as in the table. The
    // reader keeps a reference to the result set, which has to stay open and on its row while
    // values are read.
    explicit RowReader(wxSQLite3ResultSet& row) : m_row(row)
    {
        for (int i = 0; i < m_row.GetColumnCount(); ++i)
            m_index[m_row.GetColumnName(i)] = i;
    }
    // Position 0 is a valid column, hence the test for >= 0. Any nonzero number counts as true. A
    // column that is present but null does overwrite the target, with false here and with 0 or an
    // empty text in the readers below.
    void Flag(const char* column, bool& target) { if (int i = Find(column); i >= 0) target = m_row.GetInt(i) != 0; }
    void Number(const char* column, int& target) { if (int i = Find(column); i >= 0) target = m_row.GetInt(i); }
    void Real(const char* column, double& target) { if (int i = Find(column); i >= 0) target = m_row.GetDouble(i); }
    void Text(const char* column, wxString& target) { if (int i = Find(column); i >= 0) target = m_row.GetAsString(i); }

private:
    // Returns -1 for a column the row does not have, which the callers take as "leave the target
    // alone".
    int Find(const char* column) const
    {
        auto found = m_index.find(column);
        return found == m_index.end() ? -1 : found->second;
    }
    wxSQLite3ResultSet& m_row;
    std::map<wxString, int> m_index;
};

// The values passed in must already hold sensible contents, since members without a column keep
// them. The order of the reads is free, because each goes by name.
void ReadRow(wxSQLite3ResultSet& row, SettingsValues& v)
{
    RowReader r(row);
    r.Flag("auto_record", v.autoRecord);
    r.Text("record_dir", v.recordDir);
    r.Flag("disable_notifications", v.disableNotifications);
    r.Flag("logging_status", v.loggingStatus);
    r.Flag("auto_update", v.autoUpdate);
    r.Flag("auto_download", v.autoDownload);
    r.Flag("auto_install", v.autoInstall);
    r.Number("record_file_format", v.recordFileFormat);
    r.Number("mp3_sampling_rate", v.mp3SamplingRate);
    r.Number("mp3_bitrate", v.mp3Bitrate);
    r.Flag("run_at_startup", v.runAtStartup);
    r.Flag("associated_status", v.associatedStatus);
    r.Text("username", v.username);
    r.Text("password", v.password);
    r.Flag("auto_upload", v.autoUpload);
    r.Flag("echo_cancellation", v.echoCancellation);
    r.Number("rec_threshold", v.recThreshold);
    r.Number("enc_bufsize", v.encBufsize);
    r.Flag("mp3_mode", v.mp3Mode);
    r.Flag("show_toolbar", v.showToolbar);
    r.Flag("browser_ui", v.browserUi);
    r.Number("http_port", v.httpPort);
    r.Number("audio_io", v.audioIo);
    r.Number("browser_width", v.browserWidth);
    r.Number("browser_height", v.browserHeight);
    r.Number("browser_screenX", v.browserScreenX);
    r.Number("browser_screenY", v.browserScreenY);
    r.Real("speaker_gain", v.speakerGain);
    r.Number("speaker_mute", v.speakerMute);
    r.Number("time_format", v.timeFormat);
    r.Flag("record_apps", v.recordApplications);
    r.Text("record_app_names", v.recordApplicationNames);
    r.Flag("transcribe", v.transcribe);
}

// The members of the object texts: key, column and how the value is written.
enum class Kind { Flag, Number, Text, Hidden };
// One entry of an object text: the key that is written, the column it is read from and the
// conversion MemberValue applies.
struct Member {
    const char* key;
    const char* column;
    Kind kind;
};

// The order here is the order of the members in the text. Settings such as http_port, the browser
// geometry and the speaker values have no entry and so do not appear in the object.
const Member kSettingsMembers[] = {
    {"ar", "auto_record", Kind::Flag},        {"rd", "record_dir", Kind::Text},
    {"dn", "disable_notifications", Kind::Flag}, {"ls", "logging_status", Kind::Flag},
    {"au", "auto_update", Kind::Flag},        {"ad", "auto_download", Kind::Flag},
    {"ai", "auto_install", Kind::Flag},       {"rf", "record_file_format", Kind::Number},
    {"sr", "mp3_sampling_rate", Kind::Number}, {"br", "mp3_bitrate", Kind::Number},
    {"rs", "run_at_startup", Kind::Flag},     {"un", "username", Kind::Text},
    {"pw", "password", Kind::Hidden},         {"as", "associated_status", Kind::Flag},
    {"uc", "auto_upload", Kind::Flag},        {"ec", "echo_cancellation", Kind::Flag},
    {"rt", "rec_threshold", Kind::Number},    {"eb", "enc_bufsize", Kind::Number},
    {"mm", "mp3_mode", Kind::Flag},           {"st", "show_toolbar", Kind::Flag},
    {"tf", "time_format", Kind::Number},      {"ra", "record_apps", Kind::Flag},
    {"an", "record_app_names", Kind::Text},    {"tr", "transcribe", Kind::Flag},
};

// Every column named here must also be in the select list of GetGeneralSettingsObject, because
// MemberValue looks it up by name in that result and wxSQLite3 throws for a name it does not find.
const Member kGeneralMembers[] = {
    {"ar", "auto_record", Kind::Flag},   {"rd", "record_dir", Kind::Text},
    {"dn", "disable_notifications", Kind::Flag}, {"ls", "logging_status", Kind::Flag},
    {"st", "show_toolbar", Kind::Flag},  {"rs", "run_at_startup", Kind::Flag},
};

// Returns the bare value, which Members puts between single quotes. That is why text is escaped
// here, while flags and numbers cannot contain a quote. A flag stored as 5 still comes out as 1.
wxString MemberValue(wxSQLite3ResultSet& row, const Member& m)
{
    switch (m.kind) {
    case Kind::Flag:
        return row.GetInt(m.column) != 0 ? "1" : "0";
    case Kind::Number:
        return wxString::Format("%d", row.GetInt(m.column));
    case Kind::Text:
        return storage::EscapeObjectText(row.GetAsString(m.column));
    case Kind::Hidden:
        break;  // the password digest never leaves the program
    }
    // Reached for Hidden, so the key stays in the object with an empty value: 'pw':''.
    return wxString();
}

// The array is taken by reference so that its length is deduced and the tables need no end marker.
// With auto_record 1 and record_dir /rec the text starts 'ar':'1', 'rd':'/rec', with the separator
// before every member but the first.
template <size_t N>
wxString Members(wxSQLite3ResultSet& row, const Member (&members)[N])
{
    wxString text;
    for (size_t i = 0; i < N; ++i)
        text += wxString(i ? ", " : "") + "'" + members[i].key + "':'" + MemberValue(row, members[i]) + "'";
    return text;
}

}  // namespace

// Inserts a row from the settings in memory only when the table is empty; an existing row is left
// as it is. Defaults or imported values must therefore be in the object before this is called.
int QMXDB::EnsureSettingsRow()
{
    return Locked([this] {
        wxSQLite3ResultSet rows = m_db.ExecuteQuery("SELECT id FROM settings");
        int count = 0;
        while (rows.NextRow())
            ++count;
        // Ends the select before the insert writes to the same table.
        rows.Finalize();
        if (count > 0)
            return 0;
        wxSQLite3Statement insert = m_db.PrepareStatement(InsertRowStatement());
        // Binds from a copy, so all values come from one moment and the settings lock is not held
        // while the database works. It is taken inside the database lock, as the lock order
        // demands.
        BindRow(insert, QMXSettings::Get()->Snapshot());
        insert.ExecuteUpdate();
        return 0;
    });
}

// Moves the row into the object and refreshes the records count. When there is no row with id 0
// the settings stay unchanged, the count is still read and the result is still 0.
int QMXDB::LoadSettings()
{
    return Locked([this] {
        QMXSettings* settings = QMXSettings::Get();
        wxSQLite3ResultSet row = m_db.ExecuteQuery("SELECT * from settings WHERE id=0;");
        if (row.NextRow()) {
            // Starts from the current settings rather than from fresh ones, so that a column the
            // row lacks keeps the value in use.
            SettingsValues values = settings->Snapshot();
            ReadRow(row, values);
            settings->Assign(values);
            // Re-applies the start-at-login entry on every load.
            settings->SetRunAtStartup(values.runAtStartup);
        }
        // Closes the settings query before the next one is run.
        row.Finalize();
        wxSQLite3ResultSet count = m_db.ExecuteQuery("SELECT count(id) FROM records;");
        long records = 0;
        // The count is fetched as text and converted. If the conversion fails, the previous count
        // stays.
        if (count.NextRow() && count.GetAsString(0).ToLong(&records))
            settings->SetRecordsCount(static_cast<int>(records));
        return 0;
    });
}

// Writes all the columns, including values changed only in memory through the plain setters, which
// become permanent here.
int QMXDB::SaveSettings()
{
    return Locked([this] {
        wxSQLite3Statement update = m_db.PrepareStatement(UpdateRowStatement());
        BindRow(update, QMXSettings::Get()->Snapshot());
        update.ExecuteUpdate();
        return 0;
    });
}

// The row is written before the object. wxSQLite3 reports a failed update by throwing, so in that
// case the lines after it are skipped and memory keeps matching the old row.
int QMXDB::SetGeneralSettings(bool ar, bool dn, bool rs, bool st, bool ls)
{
    return Locked([&] {
        wxSQLite3Statement update = m_db.PrepareStatement(
            "UPDATE settings SET auto_record=?, disable_notifications=?, logging_status=?, "
            "run_at_startup=?, show_toolbar=? WHERE id=0;");
        update.Bind(1, int(ar));
        update.Bind(2, int(dn));
        // The numbers follow the placeholders in the statement, not the parameter list: ls is
        // third, rs fourth and st fifth.
        update.Bind(3, int(ls));
        update.Bind(4, int(rs));
        update.Bind(5, int(st));
        update.ExecuteUpdate();
        QMXSettings* settings = QMXSettings::Get();
        // rs is left out of this group because SetRunAtStartup has to store it together with the
        // login entry.
        settings->Update([&](SettingsValues& v) {
            v.autoRecord = ar;
            v.disableNotifications = dn;
            v.loggingStatus = ls;
            v.showToolbar = st;
        });
        // Must stay outside the Update callback: it takes m_startupLock, which comes before m_lock
        // in the lock order, and m_lock is not recursive.
        settings->SetRunAtStartup(rs);
        wxLogMessage("updated general settings ar %d, dn %d, ls %d, rs %d, st %d",
                     int(ar), int(dn), int(ls), int(rs), int(st));
        return 0;
    });
}

int QMXDB::SetUpdateSettings(bool au, bool ad, bool ai)
{
    return Locked([&] {
        wxSQLite3Statement update = m_db.PrepareStatement(
            "UPDATE settings SET auto_update=?, auto_download=?, auto_install=? WHERE id=0;");
        update.Bind(1, int(au));
        update.Bind(2, int(ad));
        update.Bind(3, int(ai));
        update.ExecuteUpdate();
        // The three flags change under one hold of the settings lock, so a reader taking a
        // Snapshot sees either the old set or the new one.
        QMXSettings::Get()->Update([&](SettingsValues& v) {
            v.autoUpdate = au;
            v.autoDownload = ad;
            v.autoInstall = ai;
        });
        wxLogMessage("updated update settings au %d, ad %d, ai %d", int(au), int(ad), int(ai));
        return 0;
    });
}

int QMXDB::SetRecordingSettings(int rf, bool mm, int sr, int br)
{
    return Locked([&] {
        wxSQLite3Statement update = m_db.PrepareStatement(
            "UPDATE settings SET record_file_format=?, mp3_mode=?, mp3_sampling_rate=?, "
            "mp3_bitrate=? WHERE id=0;");
        update.Bind(1, rf);
        update.Bind(2, int(mm));
        update.Bind(3, sr);
        update.Bind(4, br);
        update.ExecuteUpdate();
        // Format, mode, rate and bitrate belong together, so they are replaced as a group;
        // separate setters would let a Snapshot catch the new format with the old bitrate.
        QMXSettings::Get()->Update([&](SettingsValues& v) {
            v.recordFileFormat = rf;
            v.mp3Mode = mm;
            v.mp3SamplingRate = sr;
            v.mp3Bitrate = br;
        });
        wxLogMessage("updated recording settings rf %d, mm %d, sr %d, br %d", rf, int(mm), sr, br);
        return 0;
    });
}

// tf is an index into the patterns that name recordings, 0 to 9. For an index outside them
// GetTimeFormatPattern gives an empty text.
int QMXDB::SetAdvancedSettings(int rt, int tf)
{
    return Locked([&] {
        wxSQLite3Statement update =
            m_db.PrepareStatement("UPDATE settings SET rec_threshold=?, time_format=? WHERE id=0;");
        update.Bind(1, rt);
        update.Bind(2, tf);
        update.ExecuteUpdate();
        QMXSettings::Get()->Update([&](SettingsValues& v) {
            v.recThreshold = rt;
            v.timeFormat = tf;
        });
        wxLogMessage("updated advanced settings rt %d, tf %d", rt, tf);
        return 0;
    });
}

int QMXDB::SetApplicationRecording(bool ra, const wxString& an)
{
    return Locked([&] {
        wxSQLite3Statement update =
            m_db.PrepareStatement("UPDATE settings SET record_apps=?, record_app_names=? WHERE id=0;");
        update.Bind(1, int(ra));
        // The text is stored as it came, line breaks included. It is split into names only when
        // ApplicationNameList is called.
        update.Bind(2, an);
        update.ExecuteUpdate();
        QMXSettings::Get()->Update([&](SettingsValues& v) {
            v.recordApplications = ra;
            v.recordApplicationNames = an;
        });
        // Logs how many names there are instead of the names. Blank lines do not count, so "a", an
        // empty line and "b" are logged as 2.
        wxLogMessage("updated application recording ra %d, %zu application names", int(ra),
                     QMXSettings::ApplicationNameList(an).size());
        return 0;
    });
}

int QMXDB::SetTranscription(bool tr)
{
    return Locked([&] {
        wxSQLite3Statement update = m_db.PrepareStatement("UPDATE settings SET transcribe=? WHERE id=0;");
        update.Bind(1, int(tr));
        update.ExecuteUpdate();
        // A single member changes, so the plain setter is enough and no grouped Update is needed.
        QMXSettings::Get()->SetTranscribe(tr);
        wxLogMessage("updated transcription tr %d", int(tr));
        return 0;
    });
}

int QMXDB::SetBrowserGeometry(int w, int h, int x, int y)
{
    return Locked([&] {
        wxSQLite3Statement update = m_db.PrepareStatement(
            "UPDATE settings SET browser_width=?, browser_height=?, browser_screenX=?, "
            "browser_screenY=? WHERE id=0;");
        update.Bind(1, w);
        update.Bind(2, h);
        update.Bind(3, x);
        update.Bind(4, y);
        update.ExecuteUpdate();
        // Size and position are replaced together, so a Snapshot never pairs a new width with an
        // old position.
        QMXSettings::Get()->Update([&](SettingsValues& v) {
            v.browserWidth = w;
            v.browserHeight = h;
            v.browserScreenX = x;
            v.browserScreenY = y;
        });
        return 0;
    });
}

// The account columns, in the row and in memory; the caller holds m_lock.
void QMXDB::StoreAccount(const wxString& user, const wxString& digest, bool associated, bool autoUpload)
{
    // Takes no database lock of its own; StoreAssociation and DisassociateMachine call it from
    // inside Locked. The row goes first, so a throwing update leaves the account in memory
    // unchanged.
    wxSQLite3Statement update = m_db.PrepareStatement(
        "UPDATE settings SET username=?, password=?, associated_status=?, auto_upload=? WHERE id=0;");
    update.Bind(1, user);
    update.Bind(2, digest);
    update.Bind(3, associated ? 1 : 0);
    update.Bind(4, autoUpload ? 1 : 0);
    update.ExecuteUpdate();
    QMXSettings::Get()->Update([&](SettingsValues& v) {
        v.username = user;
        v.password = digest;
        v.associatedStatus = associated;
        v.autoUpload = autoUpload;
    });
}

// Always marks the machine as associated; only the upload flag is left to the caller. The log line
// names the user but not the digest.
int QMXDB::StoreAssociation(const wxString& user, const wxString& digest, bool autoUpload)
{
    return Locked([&] {
        StoreAccount(user, digest, true, autoUpload);
        wxLogMessage("association successful with %s's account", user);
        return 0;
    });
}

int QMXDB::DisassociateMachine()
{
    return Locked([this] {
        // Empties the user name and digest and also turns automatic upload off, so no part of the
        // account settings outlives the association.
        StoreAccount(wxString(), wxString(), false, false);
        wxLogMessage("disassociated client");
        return 0;
    });
}

// The user is asked without the database lock: the chooser runs on the GUI
// thread, which may itself need the database meanwhile.
int QMXDB::ChangeRecDir()
{
    using Choice = storage::UserPrompts::Choice;
    // The shared pointer keeps the prompts object alive while the dialogs are open, even if
    // another one is installed meanwhile.
    std::shared_ptr<storage::UserPrompts> prompts = storage::GetUserPrompts();
    // Repeats only when the chosen folder is unusable. No chooser ends it with -1, a dialog left
    // without a choice with 0, and a usable folder with the result of StoreRecordDir.
    for (;;) {
        wxString folder;
        const Choice choice = prompts
            ? prompts->ChooseFolder("Choose the directory where call records will be stored",
                                    QMXSettings::Get()->GetRecordDir(), folder)
            : Choice::Unavailable;
        if (choice == Choice::Unavailable) {
            wxLogError("no folder chooser available to change the recordings folder");
            return -1;
        }
        // Declining is not an error: the setting stays as it was and the result is the same 0 as
        // after a successful change.
        if (choice != Choice::Chosen)
            return 0;
        if (IsUsableRecordFolder(folder))
            return StoreRecordDir(folder);
        // prompts cannot be null here, since a null pointer was turned into Unavailable above and
        // has already returned.
        prompts->ShowMessage(
            "Directory " + folder + " is not writeable. Please select another directory.", "Message");
    }
}

// Takes the database lock only now that the user has answered. The folder must already have been
// checked; here it is just written to the row and then to memory.
int QMXDB::StoreRecordDir(const wxString& folder)
{
    return Locked([&] {
        wxSQLite3Statement update =
            m_db.PrepareStatement("UPDATE settings SET record_dir=? WHERE id=0;");
        update.Bind(1, folder);
        update.ExecuteUpdate();
        QMXSettings::Get()->SetRecordDir(folder);
        wxLogMessage("changed recording dir to %s", folder);
        return 0;
    });
}

int QMXDB::GetSettingsObject(wxString& out)
{
    return BuildObject("SELECT * FROM settings WHERE id=0", false, out);
}

int QMXDB::GetGeneralSettingsObject(wxString& out)
{
    // The order of the columns does not affect the text, which follows kGeneralMembers.
    return BuildObject("SELECT auto_record,record_dir,run_at_startup,disable_notifications,"
                       "logging_status,show_toolbar FROM settings WHERE id=0;",
                       true, out);
}

// "{", the members of the row when it exists, "}"; the full object has one
// space after its last member, the general one none.
int QMXDB::BuildObject(const char* query, bool generalOnly, wxString& out)
{
    wxString text;
    // Builds into a local text, so out is not touched until the outcome is known.
    const int result = Locked([&] {
        wxSQLite3ResultSet row = m_db.ExecuteQuery(query);
        text = "{";
        // The extra space belongs to the second branch alone, since + binds more tightly than the
        // conditional. Without a row both forms give "{}".
        if (row.NextRow())
            text += generalOnly ? Members(row, kGeneralMembers) : Members(row, kSettingsMembers) + " ";
        text += "}";
        return 0;
    });
    // The work passed to Locked returns only 0, so a negative result comes from Locked itself. On
    // failure out is replaced, dropping whatever the caller had in it.
    if (result < 0) {
        out = kObjectError;
        return -1;
    }
    // On success the object is appended, so a caller can put text in front of it: "x=" becomes
    // "x={...}". A caller that wants the object alone must pass an empty string.
    out += text;
    return 0;
}
