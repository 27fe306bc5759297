// Transcripts through the local web API: a record's transcript and where it
// stands ("/records" actions "ts", "tr", "tra") and the transcript as a
// WebVTT, SubRip or text file ("/transcript").
#include <optional>

#include <wx/log.h>

#include "storage/contact_rules.h"
#include "storage/database.h"
#include "storage/object_notation.h"
#include "storage/settings.h"
#include "transcription/transcript_forms.h"
#include "transcription/transcription_queue.h"
#include "webapi/handlers.h"

namespace webapi {
namespace {

constexpr size_t kIdCapacity = 255;
constexpr size_t kFormCapacity = 8;

const char* SideName(int side)
{
    return side == 0 ? "me" : side == 1 ? "them" : "both";
}

// Where a record's transcript stands: made, asked for, being made (the
// queue says), failed; or, without one, whether none can be made (no model
// installed: "none") or none is made by itself (the setting is off: "off";
// on: "none" until it is asked for).
const char* StateName(QMXDB::TranscriptState stored, bool running, bool model)
{
    if (running)
        return "running";
    switch (stored) {
    case QMXDB::TranscriptState::Done:
        return "done";
    case QMXDB::TranscriptState::Failed:
        return "failed";
    case QMXDB::TranscriptState::Queued:
        return model ? "queued" : "none";
    case QMXDB::TranscriptState::Absent:
        break;
    }
    if (!model)
        return "none";
    return QMXSettings::Get()->GetTranscribe() ? "none" : "off";
}

// The other side's label: the partner's or the application's name.
transcription::SpeakerLabels LabelsOf(QMXDB& db, long id)
{
    transcription::SpeakerLabels labels;
    QMXDB::RecordPartner partner;
    if (db.GetRecordPartner(id, partner) < 0)
        return labels;
    wxString name = partner.name;
    if (name.empty() && !storage::ApplicationOfHandle(partner.handle, name))
        name = partner.handle;
    if (!name.empty())
        labels.them = name;
    return labels;
}

}  // namespace

Reply WebApiHandlers::HandleTranscriptAction(const std::string& action, long id, const std::string& callback)
{
    QMXDB& db = *m_host.db;
    transcription::TranscriptionQueue* queue = m_host.transcription;
    if (action == "tr" || action == "tra") {
        if (!queue)
            return Script(callback, "{'e':-1, 's':'Transcripts need the speech model (package pocketsphinx-en-us).'}");
        if (action == "tra") {
            const int asked = queue->AskMissing();
            if (asked < 0)
                return Script(callback, kGeneralError);
            return Script(callback, wxString::Format("{'e':0, 's':'%d records queued for transcription.'}", asked));
        }
        const int asked = queue->Ask(id);
        if (asked < 0)
            return Script(callback, kGeneralError);
        if (asked > 0)
            return Script(callback, "{'e':-1, 's':'The record does not exist.'}");
        return Script(callback, "{'e':0, 's':'Record queued for transcription.'}");
    }
    QMXDB::Transcript transcript;
    if (db.GetTranscript(id, transcript) < 0)
        return Script(callback, kGeneralError);
    const std::optional<int> running = queue ? queue->Running(id) : std::nullopt;
    const bool done = transcript.state == QMXDB::TranscriptState::Done && !running;
    std::string reply = "{'e':0, 'st':'";
    reply += StateName(transcript.state, running.has_value(), queue != nullptr);
    reply += "', 'p':" + std::to_string(running ? *running : done ? 100 : 0);
    reply += ", 'm':" + std::to_string(queue ? 1 : 0) + ", 'pn':";
    storage::AppendQuoted(reply, LabelsOf(db, id).them.utf8_string());
    reply += ", 'r':[";
    for (const QMXDB::TranscriptLine& line : transcript.lines) {
        if (reply.back() != '[')
            reply += ", ";
        reply += std::string("{'sd':'") + SideName(line.side) + "', 'b':" + std::to_string(line.beginMs)
               + ", 'en':" + std::to_string(line.endMs) + ", 't':";
        storage::AppendQuoted(reply, line.text);
        reply += "}";
    }
    reply += "]}";
    return ScriptUtf8(callback, reply);
}

Reply WebApiHandlers::HandleTranscript(const Request& request)
{
    const long id = RecordId(request.Value("id", kIdCapacity));
    transcription::TranscriptForm form;
    if (!transcription::TranscriptFormNamed(request.Value("f", kFormCapacity), form))
        return Reply::Status(400);
    QMXDB::Transcript transcript;
    if (id <= 0 || m_host.db->GetTranscript(id, transcript) < 0
        || transcript.state == QMXDB::TranscriptState::Absent)
        return Reply::Status(404);
    Reply reply = Reply::Text(transcription::FormatTranscript(transcript.lines, LabelsOf(*m_host.db, id), form));
    reply.headers = {{"Content-Type", transcription::MediaType(form)}, {"Cache-Control", "no-store"}};
    return reply;
}

}  // namespace webapi
