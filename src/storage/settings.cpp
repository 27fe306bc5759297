/*
 * Keeps the program's one settings object: the values in memory, their loading and saving through
 * the database, and the choice of a recordings folder at start. Get makes the object, and Init has
 * to give it the database before Load or Save can succeed. The values, the database pointer and
 * the record count share m_lock, which is released before the database, a prompt or the Skype
 * check is called, since a call back into the object would otherwise deadlock.
 */
#include "storage/settings.h"

#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "platform/data_folder.h"
#include "platform/private_folder.h"
#include "platform/skype_presence.h"
#include "storage/database.h"
#include "storage/legacy_settings.h"
#include "storage/startup_entry.h"
#include "storage/user_prompts.h"

namespace {

std::mutex instanceLock;  // guards instance
QMXSettings* instance = nullptr;

}  // namespace

// The empty name is ruled out first, so the file system is asked only about a real path.
bool IsUsableRecordFolder(const wxString& folder)
{
    return !folder.empty() && wxDirExists(folder) && wxFileName::IsDirWritable(folder);
}

// The first call makes the object, and so does the first call after Delete, again without a
// database. The pointer is good only until Delete.
QMXSettings* QMXSettings::Get()
{
    std::lock_guard<std::mutex> lock(instanceLock);
    if (!instance)
        instance = new QMXSettings();
    return instance;
}

// The pointer is taken out under the lock and deleted after its release, so the destructor does
// not run with instanceLock held. A second call finds null and does nothing.
void QMXSettings::Delete()
{
    QMXSettings* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(instanceLock);
        std::swap(old, instance);
    }
    delete old;
}

// A pattern's position is the index GetTimeFormatPattern takes, so reordering the list changes
// what an index means: 8 is the 12-hour time alone, 9 the 24-hour time alone.
QMXSettings::QMXSettings()
    : m_timeFormats{"%I %M %p, %A, %d %B %Y",
                    "%I %M %p, %a, %d %b %y",
                    "%I.%M %p, %d-%m-%y",
                    "%H.%M, %d-%m-%y",
                    "%d-%m-%y",
                    "%I.%M %p, %m-%d-%y",
                    "%H.%M, %m-%d-%y",
                    "%m-%d-%y",
                    "%I.%M %p",
                    "%H.%M"}
{
}

// Returns 0 when the settings are loaded and a recordings folder is settled, otherwise -1. The
// import works on copies, so m_lock is not held while it runs.
int QMXSettings::Init(QMXDB* db)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_db = db;
    }
    SettingsValues values = Snapshot();
    bool editSkypeStatus = GetEditSkypeStatus();
    // This flag is not part of SettingsValues, so it is carried separately and stored only when
    // the import reports true; the values are assigned either way.
    if (ImportLegacySettingsOrDefaults(values, editSkypeStatus))
        SetEditSkypeStatus(editSkypeStatus);
    Assign(values);
    // Without the row every later update would change nothing, and saving
    // after a failed load would overwrite the user's row with defaults.
    if (!db || db->EnsureSettingsRow() < 0 || Load() < 0)
        return -1;
    // Comes after Load, so that a folder chosen in an earlier run is known and the user is not
    // asked again.
    if (EnsureRecordFolder() < 0)
        return -1;
    Save();  // a failure is logged; the folder is asked again at the next start
    return 0;
}

int QMXSettings::Load()
{
    QMXDB* db = Database();
    return db ? db->LoadSettings() : -1;
}

int QMXSettings::Save()
{
    QMXDB* db = Database();
    return db ? db->SaveSettings() : -1;
}

// The lock covers only the copying of the pointer; the database has to outlive the calls made
// through it.
QMXDB* QMXSettings::Database() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_db;
}

// A new installation records into "My Tarnels" in the documents folder; when
// there is no documents folder the user picks a usable folder. A folder that
// was chosen once and has gone is made again.
int QMXSettings::EnsureRecordFolder()
{
    wxString folder = GetRecordDir();
    if (folder.empty()) {
        const wxString documents = platform::DocumentsFolder();
        if (!documents.empty() && wxDirExists(documents)) {
            folder = wxFileName(documents, "My Tarnels").GetFullPath();
            platform::MakePrivateFolder(folder);
            SetRecordDir(folder);
        }
        // Catches both a folder that could not be made and a missing documents folder, where the
        // name is still empty.
        if (!wxDirExists(folder)) {
            if (ChooseFirstRecordFolder(folder) < 0)
                return -1;
            SetRecordDir(folder);
        }
    }
    if (!wxDirExists(folder))
        platform::MakePrivateFolder(folder);
    return 0;
}

// Asks until the user names a folder that exists and is writable. Closing
// the chooser without a folder asks whether to quit: the program cannot
// record without a folder, and asking for one again and again would hold
// the user in the chooser.
int QMXSettings::ChooseFirstRecordFolder(wxString& folder)
{
    using Choice = storage::UserPrompts::Choice;
    // The shared pointer keeps the prompts alive for the whole loop.
    std::shared_ptr<storage::UserPrompts> prompts = storage::GetUserPrompts();
    for (;;) {
        wxString chosen;
        // Without prompts the choice is Unavailable, which returns below, so the later uses of
        // prompts cannot meet a null pointer.
        const Choice choice = prompts ? prompts->ChooseFolder("Please select a folder where the records will be stored",
                                                              wxString(), chosen)
                                      : Choice::Unavailable;
        if (choice == Choice::Unavailable) {
            wxLogError("no folder chooser available to choose the recordings folder");
            return -1;
        }
        if (choice == Choice::Cancelled) {
            if (!prompts->AskToQuit("No folder was chosen for the recordings: Tarnel needs one to keep them.\n\n"
                                    "Quit Tarnel? No shows the folder chooser again."))
                continue;
            wxLogMessage("no recordings folder was chosen; quitting");
            return -1;
        }
        // The caller's folder is written only here, so it stays unchanged when -1 is returned.
        if (IsUsableRecordFolder(chosen)) {
            folder = chosen;
            return 0;
        }
        prompts->ShowMessage("Folder " + chosen + " is not writeable. Please select another folder.",
                             "Message");
    }
}

// A lock of its own covers both steps: two threads switching this on and off at once cannot leave
// the setting off with the login entry present.
void QMXSettings::SetRunAtStartup(bool run)
{
    std::lock_guard<std::mutex> guard(m_startupLock);
    Write(&SettingsValues::runAtStartup, run);
    if (run)
        startup::AddLoginEntry();
    else
        startup::RemoveLoginEntry();
}

// The check is copied under the lock and passed on after its release, so it may itself use the
// settings, and SetSkypeBusCheck can replace it meanwhile.
bool QMXSettings::IsSkypeInstalled() const
{
    std::function<bool()> busCheck;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        busCheck = m_skypeBusCheck;
    }
    return platform::IsSkypeInstalled(busCheck);
}

void QMXSettings::SetSkypeBusCheck(std::function<bool()> check)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_skypeBusCheck = std::move(check);
}

SettingsValues QMXSettings::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_values;
}

void QMXSettings::Assign(const SettingsValues& values)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_values = values;
}

// Changing the values through Snapshot and Assign would lose what another thread wrote in between;
// here reading and writing happen under one lock. The change function must not call methods that
// take m_lock, which is not recursive.
void QMXSettings::Update(const std::function<void(SettingsValues&)>& change)
{
    std::lock_guard<std::mutex> lock(m_lock);
    change(m_values);
}

bool QMXSettings::GetEditSkypeStatus() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_editSkypeStatus;
}

void QMXSettings::SetEditSkypeStatus(bool v)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_editSkypeStatus = v;
}

int QMXSettings::GetRecordsCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_recordsCount;
}

void QMXSettings::SetRecordsCount(int count)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_recordsCount = count;
}

// Adds under one lock, so two simultaneous calls with 1 take a count of 10 to 12; a separate get
// and set could end at 11.
void QMXSettings::AdjustRecordsCount(int delta)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_recordsCount += delta;
}

// An index outside 0 to kTimeFormatCount - 1 gives an empty pattern.
wxString QMXSettings::GetTimeFormatPattern(int index) const
{
    if (index < 0 || index >= kTimeFormatCount)
        return wxString();
    return m_timeFormats[index];
}

// Takes one name per line, trims both ends and drops blank lines; order and duplicates stay. A
// line "zoom", an empty line and "  my app " give "zoom" and "my app".
std::vector<wxString> QMXSettings::ApplicationNameList(const wxString& names)
{
    std::vector<wxString> list;
    // The '\0' turns off wxSplit's escape character, a backslash by default, so backslashes in a
    // name are kept.
    for (wxString name : wxSplit(names, '\n', '\0')) {
        name.Trim(true).Trim(false);
        if (!name.empty())
            list.push_back(name);
    }
    return list;
}
