#pragma once
// MP3Converter: the queue of WAV recordings waiting to become MP3 files,
// converted one at a time by a ConverterThread, in request order. When a
// conversion succeeds the record's extension becomes "mp3", the WAV is
// deleted when its requester asked so (the recorder does; the local web API
// does not), and an upload waiting for the MP3 is handed to the uploader.
// A failed conversion leaves no MP3 and the WAV and its record as they were.
// A queued WAV carries the request with it (storage/recording_marks.h)
// until its conversion has ended, so that one stopped by an exit or a kill
// is queued again at the next start. One that failed because the disk was
// full stays queued, waiting: every minute its folder is asked for room for
// its MP3, and it is converted once there is (or at the next start).
//
// Items are named by their file's full path without ".wav" (the "base
// name").
//
// Threads:
//   - Convert, IsQueued, GetProgress, SetPostUpload: the GUI thread and the
//     local web API's server thread.
//   - OnProgress, OnComplete (the worker's events), RetryWhereRoomIsBack
//     (the room timer's), the destructor and Shutdown: the GUI thread.
//   - The worker reads its own copy of the item's file and settings.
// m_lock guards m_queue and m_worker. No call into the database is made
// while it is held: the records table asks IsQueued under its own lock.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include <wx/event.h>
#include <wx/filename.h>
#include <wx/timer.h>

#include "mp3/mp3_encoding.h"
#include "storage/upload_request.h"

class QMXDB;
class ConverterThread;

// Posted by the worker: the string is the base name; the integer the WAV
// bytes read so far (progress) or the result, 0 or -1 (complete).
wxDECLARE_EVENT(EVT_MP3_PROGRESS, wxThreadEvent);
wxDECLARE_EVENT(EVT_MP3_COMPLETE, wxThreadEvent);

class MP3Converter : public wxEvtHandler {
public:
    // The uploader's UploadFile for an MP3 made for an upload.
    using Uploader = std::function<int(const UploadRequest& upload)>;

    // db must outlive the converter.
    explicit MP3Converter(QMXDB& db);
    // Stops a running conversion between two blocks (its partial output
    // goes) and waits for it; queued items are dropped.
    ~MP3Converter() override;
    MP3Converter(const MP3Converter&) = delete;
    MP3Converter& operator=(const MP3Converter&) = delete;

    int Init() { return 0; }
    void SetUploader(Uploader upload) { m_upload = std::move(upload); }

    // Queues wav with the MP3 settings of the moment. 0 when queued or
    // already queued, -1 when refused (logged).
    int Convert(const wxFileName& wav, bool deleteWav);
    bool IsQueued(const wxString& baseName) const;
    // 0..100: the share of the WAV read; 100 when not queued.
    int GetProgress(const wxString& baseName) const;
    // The same for the queued WAV whose name without folder and extension
    // is name (the browser front end knows a recording by its name).
    int GetProgressOfName(const wxString& name) const;
    // The upload to hand on with the MP3 of a queued item. 0, or -1 when no
    // item has that name.
    int SetPostUpload(const wxString& baseName, const UploadRequest& upload);

    // At start-up, before any request: removes what killed conversions
    // left (hidden partial MP3s in recordDir and in the folders of WAV
    // records) and queues again every WAV record whose conversion an
    // earlier run asked for and did not finish (exit, kill), as it was
    // asked. The number queued.
    int ResumeInterrupted(const wxString& recordDir);

    // Stops the running conversion and drops the queue (the exit).
    void Shutdown();

    // Queues again the conversions that met a full disk whose folder now
    // has room for their MP3; the number queued again. The room timer calls
    // it every minute while one waits.
    int RetryWhereRoomIsBack();

    static wxString BaseName(const wxFileName& wav);

    void OnProgress(wxThreadEvent& event);
    void OnComplete(wxThreadEvent& event);

private:
    struct Item {
        wxFileName file;  // the WAV
        wxString baseName;
        uint32_t progress = 0;
        Mp3Settings settings;
        bool deleteWav = false;
        bool uploadAfter = false;
        UploadRequest upload;
        bool waitingForRoom = false;  // met a full disk; not converted until there is room
    };

    void StartWorkerLocked();
    Item* FindLocked(const wxString& baseName);
    const Item* FindLocked(const wxString& baseName) const;
    void Finish(const Item& item, int result);
    int Progress(const std::function<bool(const Item&)>& matches) const;

    QMXDB& m_db;
    Uploader m_upload;
    mutable std::mutex m_lock;
    // The first item not waiting for room is being converted.
    std::list<Item> m_queue;
    std::unique_ptr<ConverterThread> m_worker;  // the running conversion
    std::atomic<bool> m_stop{false};
    wxTimer m_roomTimer;  // runs while an item waits for room
};
