#pragma once
// A Notifier that keeps every notice it is given, for tests of code that tells
// the user something. Installed as the process-wide notifier while it lives.
#include <mutex>
#include <string>
#include <vector>

#include "app/notifications.h"

class RecordingNotifier : public Notifier {
public:
    struct Notice {
        wxString kind;  // the operation's name without "Notify", e.g. "RecordingFinished"
        wxString text;
        wxString title;  // the title; for RecordingFinished, the note
        long id = 0;
    };

    RecordingNotifier() { notify::SetNotifier(this); }
    ~RecordingNotifier() override { notify::SetNotifier(nullptr); }

    std::vector<Notice> Notices()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_notices;
    }
    // The kinds of the notices given since the last call, oldest first.
    std::vector<std::string> NewKinds()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> kinds;
        for (size_t i = m_seen; i < m_notices.size(); ++i)
            kinds.push_back(m_notices[i].kind.ToStdString());
        m_seen = m_notices.size();
        return kinds;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_notices.clear();
        m_seen = 0;
    }

    void ShowMessage(const wxString& text, const wxString& title) override { Add("ShowMessage", text, title); }
    void SetStatusTooltip(const wxString& title) override { Add("StatusTooltip", wxString(), title); }
    void NotifyRecordingStarted() override { Add("RecordingStarted"); }
    void NotifyRecordingFinished(const wxString& fileName, long recordId, const wxString& note) override
    {
        Add("RecordingFinished", fileName, note, recordId);
    }
    // text: the partner's handle; title: the partner's name.
    void NotifyRecordPrompt(const wxString& handle, const wxString& name) override
    {
        Add("RecordPrompt", handle, name);
    }
    void NotifyRecordDirError() override { Add("RecordDirError"); }
    void NotifyEncoderFailure() override { Add("EncoderFailure"); }
    void NotifyMessage(const wxString& text) override { Add("Message", text); }
    void NotifyQueuedForUpload(const wxString& name) override { Add("QueuedForUpload", name); }
    void NotifyUpdateDownloading(const wxString& version) override { Add("UpdateDownloading", version); }
    void NotifyUpdateAvailable(const wxString& version, const wxString& url) override
    {
        Add("UpdateAvailable", version, url);
    }
    void NotifyAlways(const wxString& text) override { Add("Always", text); }
    void NotifyAssociated(const wxString& message, const wxString& account) override
    {
        Add("Associated", message, account);
    }
    void NotifyMajorError() override { Add("MajorError"); }
    void NotifyLatestVersion() override { Add("LatestVersion"); }
    void UpdateStatusIcon() override { Add("UpdateStatusIcon"); }
    void StartBlinking() override { Add("StartBlinking"); }
    void StopBlinking() override { Add("StopBlinking"); }
    void SetUpdateInstaller(const wxString& path) override { Add("UpdateInstaller", path); }

private:
    void Add(const char* kind, const wxString& text = wxString(), const wxString& title = wxString(),
             long id = 0)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_notices.push_back({kind, text, title, id});
    }

    std::mutex m_lock;  // guards m_notices and m_seen
    std::vector<Notice> m_notices;
    size_t m_seen = 0;
};
