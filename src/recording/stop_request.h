#pragma once
// How the recording engine's workers ask for the end of the recording they
// serve (an accept that failed, a socket wait that failed, a write that
// failed): CMD_STOP_RECORDING carries the recording's number in its integer,
// so that a request that is still queued when its recording has ended is
// ignored rather than ending the next one. The user's stop (tray, toolbar)
// carries 0: whatever is being recorded. Any thread.
#include "app/app_commands.h"

namespace recording {

// Recording numbers start at 1; 0 means "the current recording, whichever".
constexpr unsigned kAnyRecording = 0;

inline void RequestStop(unsigned recordingId)
{
    appcmd::Post(CMD_STOP_RECORDING, wxString(), int(recordingId));
}

}  // namespace recording
