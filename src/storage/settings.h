#pragma once
// The program's configuration in memory: one process-wide QMXSettings that
// mirrors the settings row of the database. Every component reads its
// settings here, never from the database.
//
// Threads: the GUI thread (start-up, configuration dialog, tray), the HTTP
// server thread (through the QMXDB setters), the conversion and upload
// workers (getters). Every member of the row, the records count and the
// edit-Skype-status flag are guarded by m_lock, held only for the copy in or
// out. SetRunAtStartup holds m_startupLock around storing the flag and
// writing the login entry, so entry and flag end up agreeing. Lock order:
// the database lock, then m_startupLock, then m_lock; nothing here takes the
// database lock while holding one of its own.
#include <array>
#include <functional>
#include <mutex>
#include <vector>

#include <wx/string.h>

#include "storage/settings_values.h"

class QMXDB;

// A recordings folder must exist and be writable.
bool IsUsableRecordFolder(const wxString& folder);

class QMXSettings {
public:
    // The process-wide instance, created on first use. Delete ends it (the
    // application's exit, after every thread that reads settings is gone).
    static QMXSettings* Get();
    static void Delete();

    QMXSettings();
    virtual ~QMXSettings() = default;
    QMXSettings(const QMXSettings&) = delete;
    QMXSettings& operator=(const QMXSettings&) = delete;

    // Start-up on the GUI thread: legacy settings or defaults, the settings
    // row, load, the recordings folder (asking the user through the
    // installed UserPrompts when there is none), save. Keeps db for Load and
    // Save. 0, or -1 when the row cannot be made, loaded or saved or no
    // recordings folder could be chosen.
    int Init(QMXDB* db);
    // The settings row into the object / the object into the row. 0 or -1.
    int Load();
    int Save();

    // Stores the flag and adds or removes the start-at-login entry.
    void SetRunAtStartup(bool run);
    // platform::IsSkypeInstalled. The bus question can be handed to someone
    // with a connection (e.g. the Skype link); unset, a connection is made.
    bool IsSkypeInstalled() const;
    void SetSkypeBusCheck(std::function<bool()> check);

    // The whole row at once (database operations, start-up).
    SettingsValues Snapshot() const;
    void Assign(const SettingsValues& values);
    // Changes several members under one hold of the lock, so that a reader
    // never sees half of a grouped change.
    void Update(const std::function<void(SettingsValues&)>& change);

    // One getter and one setter per setting; setters change only the object.
    bool GetAutoRecord() const { return Read(&SettingsValues::autoRecord); }
    void SetAutoRecord(bool v) { Write(&SettingsValues::autoRecord, v); }
    wxString GetRecordDir() const { return Read(&SettingsValues::recordDir); }
    void SetRecordDir(const wxString& v) { Write(&SettingsValues::recordDir, v); }
    bool GetDisableNotifications() const { return Read(&SettingsValues::disableNotifications); }
    void SetDisableNotifications(bool v) { Write(&SettingsValues::disableNotifications, v); }
    bool GetLoggingStatus() const { return Read(&SettingsValues::loggingStatus); }
    void SetLoggingStatus(bool v) { Write(&SettingsValues::loggingStatus, v); }
    bool GetAutoUpdate() const { return Read(&SettingsValues::autoUpdate); }
    void SetAutoUpdate(bool v) { Write(&SettingsValues::autoUpdate, v); }
    bool GetAutoDownload() const { return Read(&SettingsValues::autoDownload); }
    void SetAutoDownload(bool v) { Write(&SettingsValues::autoDownload, v); }
    bool GetAutoInstall() const { return Read(&SettingsValues::autoInstall); }
    void SetAutoInstall(bool v) { Write(&SettingsValues::autoInstall, v); }
    int GetRecordFileFormat() const { return Read(&SettingsValues::recordFileFormat); }
    void SetRecordFileFormat(int v) { Write(&SettingsValues::recordFileFormat, v); }
    int GetMp3SamplingRate() const { return Read(&SettingsValues::mp3SamplingRate); }
    void SetMp3SamplingRate(int v) { Write(&SettingsValues::mp3SamplingRate, v); }
    int GetMp3Bitrate() const { return Read(&SettingsValues::mp3Bitrate); }
    void SetMp3Bitrate(int v) { Write(&SettingsValues::mp3Bitrate, v); }
    bool GetRunAtStartup() const { return Read(&SettingsValues::runAtStartup); }
    bool GetAssociatedStatus() const { return Read(&SettingsValues::associatedStatus); }
    void SetAssociatedStatus(bool v) { Write(&SettingsValues::associatedStatus, v); }
    wxString GetUsername() const { return Read(&SettingsValues::username); }
    void SetUsername(const wxString& v) { Write(&SettingsValues::username, v); }
    wxString GetPassword() const { return Read(&SettingsValues::password); }
    void SetPassword(const wxString& v) { Write(&SettingsValues::password, v); }
    bool GetAutoUpload() const { return Read(&SettingsValues::autoUpload); }
    void SetAutoUpload(bool v) { Write(&SettingsValues::autoUpload, v); }
    bool GetEchoCancellation() const { return Read(&SettingsValues::echoCancellation); }
    void SetEchoCancellation(bool v) { Write(&SettingsValues::echoCancellation, v); }
    int GetRecThreshold() const { return Read(&SettingsValues::recThreshold); }
    void SetRecThreshold(int v) { Write(&SettingsValues::recThreshold, v); }
    int GetEncBufsize() const { return Read(&SettingsValues::encBufsize); }
    void SetEncBufsize(int v) { Write(&SettingsValues::encBufsize, v); }
    bool GetMp3Mode() const { return Read(&SettingsValues::mp3Mode); }
    void SetMp3Mode(bool v) { Write(&SettingsValues::mp3Mode, v); }
    bool GetShowToolbar() const { return Read(&SettingsValues::showToolbar); }
    void SetShowToolbar(bool v) { Write(&SettingsValues::showToolbar, v); }
    bool GetBrowserUi() const { return Read(&SettingsValues::browserUi); }
    void SetBrowserUi(bool v) { Write(&SettingsValues::browserUi, v); }
    int GetHttpPort() const { return Read(&SettingsValues::httpPort); }
    void SetHttpPort(int v) { Write(&SettingsValues::httpPort, v); }
    int GetAudioIo() const { return Read(&SettingsValues::audioIo); }
    void SetAudioIo(int v) { Write(&SettingsValues::audioIo, v); }
    int GetBrowserWidth() const { return Read(&SettingsValues::browserWidth); }
    void SetBrowserWidth(int v) { Write(&SettingsValues::browserWidth, v); }
    int GetBrowserHeight() const { return Read(&SettingsValues::browserHeight); }
    void SetBrowserHeight(int v) { Write(&SettingsValues::browserHeight, v); }
    int GetBrowserScreenX() const { return Read(&SettingsValues::browserScreenX); }
    void SetBrowserScreenX(int v) { Write(&SettingsValues::browserScreenX, v); }
    int GetBrowserScreenY() const { return Read(&SettingsValues::browserScreenY); }
    void SetBrowserScreenY(int v) { Write(&SettingsValues::browserScreenY, v); }
    double GetSpeakerGain() const { return Read(&SettingsValues::speakerGain); }
    void SetSpeakerGain(double v) { Write(&SettingsValues::speakerGain, v); }
    int GetSpeakerMute() const { return Read(&SettingsValues::speakerMute); }
    void SetSpeakerMute(int v) { Write(&SettingsValues::speakerMute, v); }
    int GetTimeFormat() const { return Read(&SettingsValues::timeFormat); }
    void SetTimeFormat(int v) { Write(&SettingsValues::timeFormat, v); }
    bool GetRecordApplications() const { return Read(&SettingsValues::recordApplications); }
    void SetRecordApplications(bool v) { Write(&SettingsValues::recordApplications, v); }
    wxString GetRecordApplicationNames() const { return Read(&SettingsValues::recordApplicationNames); }
    void SetRecordApplicationNames(const wxString& v) { Write(&SettingsValues::recordApplicationNames, v); }
    bool GetTranscribe() const { return Read(&SettingsValues::transcribe); }
    void SetTranscribe(bool v) { Write(&SettingsValues::transcribe, v); }
    // The names of a record_app_names text: one per line, trimmed, empty
    // lines left out.
    static std::vector<wxString> ApplicationNameList(const wxString& names);

    // Set only by the legacy import; never stored in the row.
    bool GetEditSkypeStatus() const;
    void SetEditSkypeStatus(bool v);

    // Rows of the records table: set by Load, moved by one as records are
    // added and deleted (AdjustRecordsCount does it under the lock).
    int GetRecordsCount() const;
    void SetRecordsCount(int count);
    void AdjustRecordsCount(int delta);

    // The strftime patterns that name recordings, indexed by time_format.
    // Empty for an index outside the table.
    static constexpr int kTimeFormatCount = 10;
    wxString GetTimeFormatPattern(int index) const;

private:
    template <typename T>
    T Read(T SettingsValues::*member) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_values.*member;
    }
    template <typename T, typename V>
    void Write(T SettingsValues::*member, const V& value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_values.*member = value;
    }
    QMXDB* Database() const;
    int EnsureRecordFolder();
    int ChooseFirstRecordFolder(wxString& folder);

    mutable std::mutex m_lock;  // guards every member below except the two noted
    SettingsValues m_values;
    bool m_editSkypeStatus = false;
    int m_recordsCount = 0;
    QMXDB* m_db = nullptr;
    std::function<bool()> m_skypeBusCheck;

    std::mutex m_startupLock;  // held across storing run_at_startup and writing the entry
    // Filled by the constructor and never changed: read without a lock.
    const std::array<const char*, kTimeFormatCount> m_timeFormats;
};
