#pragma once
// PortAudio for local capture: a session keeps the library initialised while
// it lives (PortAudio counts nested sessions), so each capture sees the
// devices present when it starts. The first session also silences the ALSA
// and JACK libraries under PortAudio, which otherwise print to the standard
// error stream on machines without sound cards or a running JACK server.
//
// Threads: sessions may start and end on any thread; a process-wide lock
// serialises PortAudio's initialisation and termination, which are not
// thread-safe.
#include <wx/string.h>

class PortAudioSession {
public:
    PortAudioSession();
    ~PortAudioSession();
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;

    bool IsOk() const { return m_error == 0; }
    // The library's text for the initialisation error.
    wxString ErrorText() const;

private:
    int m_error;
};

// The PortAudio input device whose name equals name, comparing at most
// compareChars characters of both names (0: whole names); -1 when there is
// none. *enumerationError receives the library's text when the device list
// cannot be read (and -1 is returned). Call inside a session.
int FindInputDevice(const wxString& name, size_t compareChars, wxString* enumerationError);

// The text of a PortAudio error code.
wxString PortAudioErrorText(int error);
