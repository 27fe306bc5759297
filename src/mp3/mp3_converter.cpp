#include "mp3/mp3_converter.h"

#include <algorithm>
#include <set>
#include <sys/statvfs.h>

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "storage/database.h"
#include "storage/recording_marks.h"
#include "storage/settings.h"

wxDEFINE_EVENT(EVT_MP3_PROGRESS, wxThreadEvent);
wxDEFINE_EVENT(EVT_MP3_COMPLETE, wxThreadEvent);

namespace {

constexpr int kMonoMode = 3;
constexpr int kStereoMode = 0;
// How often a conversion that met a full disk looks for room again.
constexpr int kRoomCheckMs = 60 * 1000;
constexpr uint64_t kWavBytesPerSecond = 16000 * 4;
// Room asked for beyond the MP3's own size (the tag, the file system's
// own needs).
constexpr uint64_t kRoomMargin = 256 * 1024;

// The room an MP3 of wav takes at bitrate kbit/s, with a tenth to spare.
uint64_t RoomFor(const wxFileName& wav, int bitrate)
{
    const wxULongLong size = wav.GetSize();
    const uint64_t bytes = size == wxInvalidSize ? 0 : size.GetValue();
    const uint64_t mp3 = bytes / kWavBytesPerSecond * uint64_t(bitrate) * 1000 / 8;
    return mp3 + mp3 / 10 + kRoomMargin;
}

// The bytes folder's file system still takes; 0 when it cannot be asked.
uint64_t FreeRoom(const wxString& folder)
{
    struct statvfs fs {};
    if (::statvfs(folder.fn_str(), &fs) != 0)
        return 0;
    return uint64_t(fs.f_bavail) * fs.f_frsize;
}

wxString Mp3Path(const wxFileName& wav)
{
    wxFileName mp3(wav);
    mp3.SetExt("mp3");
    return mp3.GetFullPath();
}

void Post(wxEvtHandler* target, wxEventType type, const wxString& name, int value)
{
    auto* event = new wxThreadEvent(type);
    event->SetString(name.Clone());
    event->SetInt(value);
    wxQueueEvent(target, event);
}

}  // namespace

// One conversion: encodes its own copy of the item, reports progress and the
// result to the converter as events.
class ConverterThread : public wxThread {
public:
    ConverterThread(MP3Converter& owner, wxFileName wav, wxString name, Mp3Settings settings,
                    const std::atomic<bool>& stop)
        : wxThread(wxTHREAD_JOINABLE),
          m_owner(owner),
          m_wav(std::move(wav)),
          m_name(std::move(name)),
          m_settings(settings),
          m_stop(stop)
    {
    }

protected:
    ExitCode Entry() override
    {
        SetNameForCurrent("tarnel-mp3");
        const int result = EncodeWavToMp3(m_wav.GetFullPath(), Mp3Path(m_wav), m_settings, m_stop,
                                          [this](uint32_t bytes) { Post(&m_owner, EVT_MP3_PROGRESS, m_name, int(bytes)); });
        Post(&m_owner, EVT_MP3_COMPLETE, m_name, result);
        return 0;
    }

private:
    MP3Converter& m_owner;
    const wxFileName m_wav;
    const wxString m_name;
    const Mp3Settings m_settings;
    const std::atomic<bool>& m_stop;
};

MP3Converter::MP3Converter(QMXDB& db) : m_db(db), m_roomTimer(this)
{
    Bind(EVT_MP3_PROGRESS, &MP3Converter::OnProgress, this);
    Bind(EVT_MP3_COMPLETE, &MP3Converter::OnComplete, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RetryWhereRoomIsBack(); }, m_roomTimer.GetId());
}

MP3Converter::~MP3Converter()
{
    Shutdown();
}

void MP3Converter::Shutdown()
{
    m_roomTimer.Stop();
    m_stop.store(true);
    std::unique_ptr<ConverterThread> worker;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        worker = std::move(m_worker);
        m_queue.clear();
    }
    if (worker)
        worker->Wait();
}

wxString MP3Converter::BaseName(const wxFileName& wav)
{
    const wxString full = wav.GetFullPath();
    return full.Left(full.length() >= 4 ? full.length() - 4 : 0);
}

int MP3Converter::Convert(const wxFileName& wav, bool deleteWav)
{
    if (!wav.FileExists()) {
        wxLogError("file %s does not exist in MP3Converter::Convert", wav.GetFullPath());
        return -1;
    }
    const wxString name = BaseName(wav);
    const QMXSettings* settings = QMXSettings::Get();
    Item item;
    item.file = wav;
    item.baseName = name;
    item.settings.sampleRate = settings->GetMp3SamplingRate();
    item.settings.bitrate = settings->GetMp3Bitrate();
    item.settings.mode = settings->GetMp3Mode() ? kMonoMode : kStereoMode;
    item.deleteWav = deleteWav;
    if (CheckMp3Settings(item.settings) < 0)
        return -1;
    std::lock_guard<std::mutex> lock(m_lock);
    if (FindLocked(name)) {
        wxLogError("file %s already queued for conversion", wav.GetFullPath());
        return 0;
    }
    if (m_stop.load())
        return -1;  // the program is ending
    wxLogMessage("file %s queued for conversion", name);
    // The request outlives the run: an exit or a kill before the
    // conversion ends leaves it to the next start.
    storage::MarkForMp3(wav.GetFullPath(), deleteWav);
    m_queue.push_back(std::move(item));
    if (!m_worker)
        StartWorkerLocked();
    return 0;
}

int MP3Converter::ResumeInterrupted(const wxString& recordDir)
{
    const std::vector<wxFileName> wavs = m_db.GetRecordFiles("wav");
    std::set<wxString> folders{recordDir};
    for (const wxFileName& wav : wavs)
        folders.insert(wav.GetPath());
    for (const wxString& folder : folders)
        if (!folder.empty())
            RemovePartialMp3s(folder);
    int queued = 0;
    for (const wxFileName& wav : wavs) {
        const storage::Mp3Request request = storage::ReadMp3Mark(wav.GetFullPath());
        if (request == storage::Mp3Request::None)
            continue;
        wxLogMessage("the conversion of %s to mp3 did not end in the last run; queued again", wav.GetFullPath());
        if (Convert(wav, request == storage::Mp3Request::DeleteWav) == 0)
            ++queued;
    }
    return queued;
}

void MP3Converter::StartWorkerLocked()
{
    const auto next = std::find_if(m_queue.begin(), m_queue.end(), [](const Item& item) { return !item.waitingForRoom; });
    if (next == m_queue.end())
        return;
    const Item& head = *next;
    auto worker = std::make_unique<ConverterThread>(*this, head.file, head.baseName, head.settings, m_stop);
    if (worker->Run() != wxTHREAD_NO_ERROR) {
        wxLogError("could not start the converter thread");
        return;
    }
    m_worker = std::move(worker);
}

MP3Converter::Item* MP3Converter::FindLocked(const wxString& baseName)
{
    for (Item& item : m_queue)
        if (item.baseName == baseName)
            return &item;
    return nullptr;
}

const MP3Converter::Item* MP3Converter::FindLocked(const wxString& baseName) const
{
    return const_cast<MP3Converter*>(this)->FindLocked(baseName);
}

bool MP3Converter::IsQueued(const wxString& baseName) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return FindLocked(baseName) != nullptr;
}

int MP3Converter::GetProgress(const wxString& baseName) const
{
    return Progress([&](const Item& item) { return item.baseName == baseName; });
}

int MP3Converter::GetProgressOfName(const wxString& name) const
{
    return Progress([&](const Item& item) { return item.file.GetName() == name; });
}

int MP3Converter::Progress(const std::function<bool(const Item&)>& matches) const
{
    uint32_t progress = 0;
    wxFileName file;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto item = std::find_if(m_queue.begin(), m_queue.end(), matches);
        if (item == m_queue.end())
            return 100;
        progress = item->progress;
        file = item->file;
    }
    const wxULongLong size = file.GetSize();
    // A WAV gone from the disk, or one with nothing in it, has no share to
    // tell.
    if (size == wxInvalidSize || size == 0)
        return 0;
    return int(std::min<unsigned long long>(100, uint64_t(progress) * 100 / size.GetValue()));
}

int MP3Converter::SetPostUpload(const wxString& baseName, const UploadRequest& upload)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Item* item = FindLocked(baseName);
    if (!item)
        return -1;
    item->uploadAfter = true;
    item->upload = upload;
    return 0;
}

void MP3Converter::OnProgress(wxThreadEvent& event)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (Item* item = FindLocked(event.GetString()))
        item->progress = uint32_t(event.GetInt());
}

void MP3Converter::OnComplete(wxThreadEvent& event)
{
    std::unique_ptr<ConverterThread> finished;
    Item item;
    bool found = false;
    const bool noRoom = event.GetInt() == kMp3NoRoom;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        finished = std::move(m_worker);
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->baseName != event.GetString())
                continue;
            found = true;
            if (noRoom) {
                // Still asked for (its mark stays, and the library keeps
                // refusing to rename it): tried again when there is room.
                it->waitingForRoom = true;
                it->progress = 0;
            } else {
                item = std::move(*it);
                m_queue.erase(it);
            }
            break;
        }
    }
    if (finished)
        finished->Wait();
    if (!found) {
        wxLogError("null info in converter queue");
    } else if (noRoom) {
        wxLogWarning("the conversion of %s to mp3 waits until its folder has room", event.GetString());
        if (!m_roomTimer.IsRunning())
            m_roomTimer.Start(kRoomCheckMs);
    } else {
        Finish(item, event.GetInt());
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_worker && !m_stop.load())
        StartWorkerLocked();
}

int MP3Converter::RetryWhereRoomIsBack()
{
    struct Waiting {
        wxString baseName;
        wxString folder;
        uint64_t room;
    };
    std::vector<Waiting> waiting;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Item& item : m_queue)
            if (item.waitingForRoom)
                waiting.push_back({item.baseName, item.file.GetPath(), RoomFor(item.file, item.settings.bitrate)});
    }
    // The file systems are asked without the lock: a network share may be
    // slow to answer.
    std::set<wxString> ready;
    for (const Waiting& w : waiting)
        if (FreeRoom(w.folder) >= w.room)
            ready.insert(w.baseName);
    std::lock_guard<std::mutex> lock(m_lock);
    int retried = 0;
    bool stillWaiting = false;
    for (Item& item : m_queue) {
        if (!item.waitingForRoom)
            continue;
        if (ready.count(item.baseName) != 0) {
            wxLogMessage("%s has room again: its conversion to mp3 is tried again", item.baseName);
            item.waitingForRoom = false;
            ++retried;
        } else {
            stillWaiting = true;
        }
    }
    if (!stillWaiting)
        m_roomTimer.Stop();
    if (retried > 0 && !m_worker && !m_stop.load())
        StartWorkerLocked();
    return retried;
}

// What a finished conversion leaves: on success the record names the MP3,
// and the WAV goes when asked; on any failure the WAV and its record stay.
void MP3Converter::Finish(const Item& item, int result)
{
    const wxString mp3 = Mp3Path(item.file);
    // The request has been answered, whichever way: a failure would only
    // fail again at every start.
    storage::ClearMp3Mark(item.file.GetFullPath());
    if (result < 0) {
        wxLogMessage("mp3 conversion failed for %s", item.baseName);
        return;
    }
    if (m_db.SetFileExt(item.file, "mp3") < 0) {
        // A record that already names the MP3 (the WAV was converted
        // before) keeps its file; an MP3 no record names goes.
        long id = 0;
        if (m_db.GetRecordId(wxFileName(mp3), id) == 0)
            return;
        wxLogError("SetFileExt failed, removing mp3 file");
        if (wxFileExists(mp3))
            wxRemoveFile(mp3);
        return;
    }
    if (item.deleteWav)
        wxRemoveFile(item.file.GetFullPath());
    if (!item.uploadAfter)
        return;
    if (!wxFileExists(mp3)) {
        wxLogError("file %s does not exist in MP3Converter::OnComplete", mp3);
        return;
    }
    UploadRequest upload = item.upload;
    upload.file = wxFileName(mp3);
    if (!m_upload || m_upload(upload) < 0)
        wxLogError("UploadFile failed");
}
