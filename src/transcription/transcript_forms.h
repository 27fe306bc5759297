#pragma once
// A transcript as the files people use elsewhere: WebVTT (the captions of
// the library window's player), SubRip and plain text. Each line is
// labelled with its speaker: the user's side "Me", the other side by the
// partner's or the application's name. Times are milliseconds into the
// recording. A line break inside a name or a text becomes a space, so that
// nothing said can end a cue or start a new one; WebVTT's markup characters
// are escaped, so markup in a name or a text shows as text.
//
// Threads: any.
#include <string>
#include <vector>

#include <wx/string.h>

#include "storage/database.h"

namespace transcription {

struct SpeakerLabels {
    wxString me = "Me";
    wxString them = "Them";
    wxString both = "Both sides";  // a recording of one channel
};

enum class TranscriptForm { WebVtt, SubRip, Text };

// The form named by a file extension ("vtt", "srt", "txt"); false for
// another name.
bool TranscriptFormNamed(const std::string& name, TranscriptForm& form);
// The form's media type with its character set.
const char* MediaType(TranscriptForm form);

// The transcript in that form, UTF-8.
std::string FormatTranscript(const std::vector<QMXDB::TranscriptLine>& lines, const SpeakerLabels& labels,
                             TranscriptForm form);

}  // namespace transcription
