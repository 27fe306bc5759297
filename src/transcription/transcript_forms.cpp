/*
 * Writes a transcript's lines as WebVTT, SubRip or plain text, in the order given.
 * FormatTranscript builds the whole string, with helpers for the times, the speaker's label and
 * the text. Texts and labels are brought onto one line first, because a blank line ends a cue in
 * both subtitle forms.
 */
#include "transcription/transcript_forms.h"

#include <cinttypes>
#include <cstdio>

namespace transcription {

namespace {

// hh:mm:ss followed by the separator and the milliseconds (none when
// separator is 0).
std::string Timestamp(wxLongLong_t ms, char separator)
{
    if (ms < 0)
        ms = 0;
    char text[48];
    // 3725042 ms are 3725 s and give 01:02:05 with 042 behind the separator. Hours are not
    // wrapped: from 100 on they take a third digit.
    const long long seconds = ms / 1000;
    if (separator)
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60, separator, ms % 1000);
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// The text on one line: every line break a space.
std::string OneLine(std::string text)
{
    // "\r\n" comes first so that the pair becomes one space, not two.
    for (const char* brk : {"\r\n", "\r", "\n", "\u2028", "\u2029"}) {
        const std::string from(brk);
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, from.size(), " ");
    }
    return text;
}

// WebVTT's cue text: "&", "<" and ">" as character references (a ">"
// also keeps "-->" from standing in a cue).
std::string VttText(const std::string& text)
{
    std::string escaped;
    // Going byte by byte is sound in UTF-8: the bytes of a longer character are all 0x80 or above
    // and match no case.
    for (char c : OneLine(text)) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string Label(const QMXDB::TranscriptLine& line, const SpeakerLabels& labels)
{
    // Any side other than 0 and 1 gets the label for both.
    const wxString& label = line.side == 0 ? labels.me : line.side == 1 ? labels.them : labels.both;
    return OneLine(label.utf8_string());
}

}  // namespace

// The names are matched in lower case only; for an unknown one form keeps its value.
bool TranscriptFormNamed(const std::string& name, TranscriptForm& form)
{
    if (name == "vtt")
        form = TranscriptForm::WebVtt;
    else if (name == "srt")
        form = TranscriptForm::SubRip;
    else if (name == "txt")
        form = TranscriptForm::Text;
    else
        return false;
    return true;
}

const char* MediaType(TranscriptForm form)
{
    switch (form) {
    case TranscriptForm::WebVtt:
        return "text/vtt; charset=utf-8";
    case TranscriptForm::SubRip:
        return "application/x-subrip; charset=utf-8";
    case TranscriptForm::Text:
        // Plain text shares the return below, which also gives the function a result for a value
        // outside the enum.
        break;
    }
    return "text/plain; charset=utf-8";
}

std::string FormatTranscript(const std::vector<QMXDB::TranscriptLine>& lines, const SpeakerLabels& labels,
                             TranscriptForm form)
{
    // With no lines, WebVTT still gets its header, while the other forms come out empty.
    std::string out = form == TranscriptForm::WebVtt ? "WEBVTT\n\n" : "";
    int number = 0;
    for (const QMXDB::TranscriptLine& line : lines) {
        const std::string label = Label(line, labels);
        switch (form) {
        case TranscriptForm::WebVtt:
            // The label stands inside the voice tag, so it is escaped too: a bare ">" in a name
            // would close the tag early.
            out += Timestamp(line.beginMs, '.') + " --> " + Timestamp(line.endMs, '.') + "\n<v " + VttText(label)
                 + ">" + VttText(line.text) + "\n\n";
            break;
        case TranscriptForm::SubRip:
            // SubRip numbers its cues, from 1 on; the comma before the milliseconds is its form
            // too, where WebVTT has a point.
            out += std::to_string(++number) + "\n" + Timestamp(line.beginMs, ',') + " --> "
                 + Timestamp(line.endMs, ',') + "\n" + label + ": " + OneLine(line.text) + "\n\n";
            break;
        case TranscriptForm::Text:
            // Gives the begin alone, in whole seconds: 1500 ms shows as [00:00:01].
            out += "[" + Timestamp(line.beginMs, 0) + "] " + label + ": " + OneLine(line.text) + "\n";
            break;
        }
    }
    return out;
}

}  // namespace transcription
