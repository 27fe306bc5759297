#pragma once
// The two sides of recording a call: the call tracker (in the Skype link)
// drives the recorder, and the recorder asks the call tracker what the call
// was when it saves the file. Each side sees the other only through these
// interfaces, so both are tested alone and neither library links the other's
// windows or bus.
//
// Threads: GUI thread only, on both sides.
#include <wx/string.h>

// What the call tracker asks of the recorder (QMXRecorder implements it).
class CallRecorder {
public:
    virtual ~CallRecorder() = default;
    // Two listening loopback ports for Skype's microphone and speaker copies.
    virtual int InitializeSockets(unsigned short& inPort, unsigned short& outPort) = 0;
    // Opens the recording; with startAudioNow the local sound card is
    // recorded until Skype's ports deliver. 0, or -1.
    virtual int StartRecording(bool startAudioNow) = 0;
    // Waits (in the background) for Skype's two connections. 0, or -1.
    virtual int WaitForConnect() = 0;
    // Continues a paused recording; nothing otherwise.
    virtual void Resume() = 0;
    // Ends the recording: names, stores and announces it.
    virtual void FinishRecording() = 0;
    // Undoes a start that failed half-way (after InitializeSockets or
    // StartRecording): releases the sockets and threads, removes the
    // temporary file and leaves the recorder idle. Nothing is announced.
    virtual void AbandonRecording() = 0;
    // Skype went away during the recording: its end is told to the user as
    // a link error, whatever audio arrived.
    virtual void NoteLinkLost() = 0;
    // Why the open recording ends before its call does; the finished
    // notice says it.
    virtual void NoteStopReason(const wxString&) {}
    virtual bool IsRecording() const = 0;
    // The number of the open recording (what its stop requests carry), 0
    // when none is open.
    virtual unsigned GetRecordingId() const = 0;
    // Bytes received so far from Skype, on both ports.
    virtual unsigned long GetCallBytesReceived() const = 0;
    // The open recording is another application's call (from the sound
    // server), which a Skype call ends: it is kept and announced.
    virtual bool RecordsApplication() const { return false; }
    virtual void EndApplicationRecording() {}
};

// The call types a call tracker reports.
enum CallType { kCallTypeUnknown = 0, kCallTypeIncoming = 1, kCallTypeOutgoing = 2 };

// What the recorder asks of the call tracker (QMXSkypeIF implements it).
class CallInfoSource {
public:
    virtual ~CallInfoSource() = default;
    // The title of the call just recorded and its description; clears them.
    virtual wxString GetCallTitle(wxString& description) = 0;
    // The title the call would have now, without clearing anything.
    virtual wxString PeekCallTitle() const = 0;
    // The Skype user recording (the record's user handle).
    virtual wxString GetCurrentUserHandle() const = 0;
    virtual int GetCallType() const = 0;
    // The handle and the display name of the partner of the call being
    // recorded, as far as known now (empty when not); clears nothing.
    virtual void PeekPartner(wxString& handle, wxString& name) const
    {
        handle.clear();
        name.clear();
    }
};
