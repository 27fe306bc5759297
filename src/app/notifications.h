#pragma once
// The user notices and tray status of the program, as an interface so that
// code without windows (recorder, Skype link, uploader, update check) can tell
// the user something. The tray icon implements it; the application installs
// the tray icon as the process-wide notifier when it creates it and removes it
// before deleting it.
//
// Threads: the notice operations (ShowMessage, SetStatusTooltip, Notify*) may
// be called from any thread. Off the GUI thread the implementation must not
// touch a window: it posts CMD_SHOW_MESSAGE and CMD_SET_TRAY_TOOLTIP instead.
// The icon operations (UpdateStatusIcon, StartBlinking, StopBlinking,
// SetUpdateInstaller) belong to the GUI thread; called elsewhere they are
// queued to it.
//
// The accessor's lock is held while an operation runs, so the GUI thread
// cannot delete the notifier under a worker that is using it. Take it before
// any other lock of your own (never call the notifier while holding a lock
// that the GUI thread may hold while it replaces the notifier).
#include <mutex>

#include <wx/string.h>

class Notifier {
public:
    virtual ~Notifier() = default;

    // The text goes to the popup unless notifications are disabled; the
    // tooltip title changes in every case.
    virtual void ShowMessage(const wxString& text, const wxString& title) = 0;
    // Tooltip := "Tarnel: " + title.
    virtual void SetStatusTooltip(const wxString& title) = 0;

    // Notices that respect the "disable notifications" setting.
    virtual void NotifyRecordingStarted() = 0;
    // An empty fileName reports a cancelled recording. note: the program's
    // own HTML text shown under the finished notice (empty: none).
    virtual void NotifyRecordingFinished(const wxString& fileName, long recordId, const wxString& note) = 0;
    // The prompt to record a call in progress. handle and name: its
    // partner, when Skype has told (the prompt then offers to always or
    // never record that contact); empty otherwise.
    virtual void NotifyRecordPrompt(const wxString& handle, const wxString& name) = 0;
    virtual void NotifyRecordDirError() = 0;
    virtual void NotifyEncoderFailure() = 0;
    virtual void NotifyMessage(const wxString& text) = 0;
    virtual void NotifyQueuedForUpload(const wxString& recordName) = 0;
    virtual void NotifyUpdateDownloading(const wxString& version) = 0;
    // readMoreUrl may be empty.
    virtual void NotifyUpdateAvailable(const wxString& version, const wxString& readMoreUrl) = 0;

    // Notices shown whatever the setting says.
    virtual void NotifyAlways(const wxString& text) = 0;
    virtual void NotifyAssociated(const wxString& message, const wxString& accountName) = 0;
    virtual void NotifyMajorError() = 0;
    virtual void NotifyLatestVersion() = 0;

    // The tray picture: connection badge, recording blink, the downloaded
    // installer that a double click runs.
    virtual void UpdateStatusIcon() = 0;
    virtual void StartBlinking() = 0;
    virtual void StopBlinking() = 0;
    virtual void SetUpdateInstaller(const wxString& installerPath) = 0;
};

namespace notify {

namespace detail {

// A notifier that does nothing: what callers get while none is installed
// (before the tray icon exists and after it is gone).
class SilentNotifier final : public Notifier {
public:
    void ShowMessage(const wxString&, const wxString&) override {}
    void SetStatusTooltip(const wxString&) override {}
    void NotifyRecordingStarted() override {}
    void NotifyRecordingFinished(const wxString&, long, const wxString&) override {}
    void NotifyRecordPrompt(const wxString&, const wxString&) override {}
    void NotifyRecordDirError() override {}
    void NotifyEncoderFailure() override {}
    void NotifyMessage(const wxString&) override {}
    void NotifyQueuedForUpload(const wxString&) override {}
    void NotifyUpdateDownloading(const wxString&) override {}
    void NotifyUpdateAvailable(const wxString&, const wxString&) override {}
    void NotifyAlways(const wxString&) override {}
    void NotifyAssociated(const wxString&, const wxString&) override {}
    void NotifyMajorError() override {}
    void NotifyLatestVersion() override {}
    void UpdateStatusIcon() override {}
    void StartBlinking() override {}
    void StopBlinking() override {}
    void SetUpdateInstaller(const wxString&) override {}
};

// Recursive: a notice on the GUI thread may lead to another one.
inline std::recursive_mutex& Lock()
{
    static std::recursive_mutex lock;
    return lock;
}

inline Notifier*& Current()  // guarded by Lock()
{
    static Notifier* current = nullptr;
    return current;
}

}  // namespace detail

// Installs the process-wide notifier, or removes it with null. GUI thread;
// waits until no other thread is inside an operation of the old one.
inline void SetNotifier(Notifier* notifier)
{
    std::lock_guard<std::recursive_mutex> lock(detail::Lock());
    detail::Current() = notifier;
}

// Holds the accessor's lock while it lives: use it for one statement,
//   notify::Get()->NotifyEncoderFailure();
class NotifierRef {
public:
    NotifierRef() : m_lock(detail::Lock()) {}
    Notifier* operator->() const
    {
        static detail::SilentNotifier silent;
        Notifier* current = detail::Current();
        return current ? current : &silent;
    }
    // False while no notifier is installed (notices are then dropped).
    explicit operator bool() const { return detail::Current() != nullptr; }

private:
    std::unique_lock<std::recursive_mutex> m_lock;
};

// The installed notifier, or one that drops everything. Any thread.
inline NotifierRef Get()
{
    return NotifierRef();
}

}  // namespace notify
