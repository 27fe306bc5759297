// "/records": the actions on the library of recordings. Each reads its
// parameters, calls one operation of the library, the MP3 converter, the
// Skype link or the desktop, and answers with one of its fixed replies.
#include <algorithm>
#include <climits>
#include <vector>

#include <wx/log.h>

#include "app/product.h"
#include "app/text_safety.h"
#include "mp3/mp3_converter.h"
#include "service/uploader.h"
#include "storage/database.h"
#include "storage/records_query.h"
#include "storage/settings.h"
#include "webapi/handlers.h"

namespace webapi {
namespace {

// Capacities of the parameters' buffers: a value keeps one byte less.
constexpr size_t kShortCapacity = 255;
// A longer value is cut without any error: the handler then works with its first 1023 bytes.
constexpr size_t kLongCapacity = 1024;
constexpr size_t kNoteCapacity = 35565;

const char* const kFileGone = "{'e':-1, 's':'File does not exist. It has been either moved or deleted.'}";
const char* const kTryAgain = "{'e':-1, 's':'An error ocurred. Please try again.'}";
const char* const kForbiddenInNames = "*?\\/:\"<>|";

// The link's own quotes come out as \' because the text stands inside a single-quoted string of
// the reply; a bare quote would end that string at the target attribute. The service address goes
// through Escaped for the same reason.
wxString NotAssociated()
{
    return "{'e':-1, 's':'This machine is not associated with a <a target=\\'_blank\\' href=\\'"
         + Escaped(product::ServiceBaseUrl())
         + "\\'>Tarnel</a> account yet! Please associate this machine and try again.'}";
}

// An empty wxFileName fails IsOk before the disk is asked. A folder at that path does not count as
// a file.
bool FileExists(const wxFileName& file)
{
    return file.IsOk() && file.FileExists();
}

}  // namespace

// Compares the action with each known name in turn; short actions are answered in place and longer
// ones go to a method of their own. A negative result from the library means failure throughout,
// and anything else success. The id is parsed before the action is known, so actions that work on
// lists or on no record read it too and do not use it.
Reply WebApiHandlers::HandleRecords(const Request& request, const std::string& callback)
{
    const std::string action = request.Value("a", kActionCapacity);
    const long id = RecordId(request.Value("id", kShortCapacity));
    QMXDB& db = *m_host.db;
    if (action == "i")
        return RecordsInfo(callback);
    if (action == "l")
        return ListRecords(request, callback);
    if (action == "df") {
        if (db.DeleteRecord(id) < 0)
            return Script(callback, kGeneralError);
        return Script(callback, "{'e':0, 's':'Record successfully deleted.'}");
    }
    if (action == "das")
        return DeleteRecords(request, callback);
    if (action == "rf")
        return RenameRecord(id, request.Text("n", kLongCapacity), callback);
    // The tags go back through Escaped, since a quote typed by the user would otherwise end the
    // reply's string.
    if (action == "et") {
        wxString tags = request.Text("t", kLongCapacity);
        if (db.SetTags(id, tags) < 0)
            return Script(callback, kGeneralError);
        return Script(callback, "{'e':0, 's':'" + Escaped(tags) + "'}");
    }
    if (action == "uf" || action == "uas")
        return UploadRecords(request, callback, action == "uf");
    if (action == "p")
        return PlayRecord(id, callback);
    // The note is filed under the text of "ts", not under a record id, and the reply is the same
    // whatever the library does with it.
    if (action == "an") {
        db.AddPendingNote(request.Text("ts", kShortCapacity), request.Text("b", kNoteCapacity));
        return Script(callback, "{'e':0}");
    }
    // Any negative status becomes -1 and the rest 0, so the page sees just these two values: -3 is
    // sent as -1 and 5 as 0.
    if (action == "en") {
        wxString message;
        const int status = db.SetNotes(id, request.Text("no", kNoteCapacity), message) < 0 ? -1 : 0;
        return Script(callback, wxString::Format("{'e':%d, s:'", status) + Escaped(message) + "'}");
    }
    if (action == "cf")
        return ConvertRecord(id, callback);
    if (action == "ocf")
        return OpenContainingFolder(id, callback);
    // The hook may be unset; that gets the same reply as a call that fails.
    if (action == "stc") {
        if (!m_host.sendTestCall || m_host.sendTestCall() < 0)
            return Script(callback, kTryAgain);
        return Script(callback, "{'e':0, 's':'Successfully called Skype Test Call Service'}");
    }
    if (action == "pf")
        return PrepareMp3(id, callback);
    if (action == "ts" || action == "tr" || action == "tra")
        return HandleTranscriptAction(action, id, callback);
    // Here 'e' carries the progress itself rather than an error code. Without a converter there is
    // nothing to wait for, so the answer is 100 and a page that polls can stop.
    if (action == "cp") {
        const wxString name = request.Text("n", kShortCapacity);
        const int progress = m_host.converter ? m_host.converter->GetProgressOfName(name) : 100;
        return Script(callback, wxString::Format("{'e':%d}", progress));
    }
    // A request without "a" ends here as well, with an empty action. Its connection is closed
    // without an answer, unlike a known action that fails, which gets an error object.
    wxLogError("unknown action %s", wxString::FromUTF8(action));
    return Reply::Refused();
}

Reply WebApiHandlers::RecordsInfo(const std::string& callback)
{
    const wxString info = m_host.db->GetInfoObject();
    // The info is put in unquoted and unescaped because it is an object in its own right. Empty
    // text would leave 's' without a value and the reply unreadable, so it counts as failure.
    if (info.empty())
        return Script(callback, kGeneralError);
    Reply reply = Script(callback, "{'e':0, 's':" + info + "}");
    reply.sentWhole = "sent info";
    reply.firstFragment = "sent info, first fragment";
    return reply;
}

Reply WebApiHandlers::ListRecords(const Request& request, const std::string& callback)
{
    RecordsQuery query;
    // Int holds the number within int, so p=99999999999 asks for page 2147483647 instead of
    // wrapping round; a missing number reads as 0.
    query.page = request.Int("p", kShortCapacity);
    query.sort = request.Int("sort", kShortCapacity);
    query.search = request.Text("s", kLongCapacity);
    query.filter = request.Text("as", kLongCapacity);
    query.value = request.Text("pt", kLongCapacity);
    query.unit = request.Text("mt", kLongCapacity);
    query.op = request.Text("op", kLongCapacity);
    query.pageSize = request.Int("nr", kShortCapacity);
    // Passed on as text, unlike the numeric id of the other actions, so the query can tell an
    // absent id from "0".
    query.id = request.Text("id", kShortCapacity);
    wxString description;
    // Empty text stands for failure. As the value of 'r' it would break the object.
    const std::string records = m_host.db->QueryRecords(query, description);
    if (records.empty())
        return Script(callback, kGeneralError);
    // The page is in UTF-8 already: only the line around it is converted.
    const wxString escaped = Escaped(description);
    // The buffer may point into the storage of escaped, which therefore has to be a named variable
    // that outlives it; a temporary would leave line dangling.
    const wxScopedCharBuffer line = escaped.utf8_str();
    std::string object = "{'e':0, 's':{'m':'";
    // With the description "All" and the records "[]" this gives {'e':0, 's':{'m':'All', 'r':[]}}.
    object.append(line.data(), line.length()).append("', 'r':").append(records).append("}}");
    Reply reply = ScriptUtf8(callback, object);
    reply.sentWhole = wxString::Format("sent page %d of records", query.page);
    reply.firstFragment = "sent records, first fragment";
    return reply;
}

Reply WebApiHandlers::DeleteRecords(const Request& request, const std::string& callback)
{
    const std::vector<long> ids = RecordIds(request.Value("fl", kLongCapacity));
    // A list that yields no ids is an error, not a success with 0 records.
    if (ids.empty())
        return Script(callback, kGeneralError);
    int last = 0;
    for (long id : ids)
        last = m_host.db->DeleteRecord(id);
    if (last < 0)
        return Script(callback, kGeneralError);
    return Script(callback, wxString::Format("{'e':0, 's':'%zu records successfully deleted.'}", ids.size()));
}

Reply WebApiHandlers::RenameRecord(long id, const wxString& asked, const std::string& callback)
{
    // Tested on the name as typed, before any cleaning, so the user hears of these characters
    // instead of finding them gone. The set includes both slashes, which keeps a new name from
    // pointing into another folder.
    if (asked.find_first_of(kForbiddenInNames) != wxString::npos)
        return Script(callback, "{'e':-1, 's':'Rename failed. Forbidden characters in name.'}");
    // Control characters and direction overrides never reach a file name,
    // as with partners' names; nothing left is no name.
    const wxString name = textsafety::WithoutUnsafe(asked);
    // A name of spaces alone is refused, but spaces around other characters are kept: " a" goes to
    // the library as it is.
    if (name.find_first_not_of(' ') == wxString::npos)
        return Script(callback, kGeneralError);
    wxString message;
    // The library may explain the failure in message; the general error stands in when it does
    // not.
    if (m_host.db->RenameRecord(id, name, message) < 0) {
        if (message.empty())
            return Script(callback, kGeneralError);
        return Script(callback, "{'e':-1, 's':'" + Escaped(message) + "'}");
    }
    return Script(callback, "{'e':0, 's':'Record successfully renamed.'}");
}

// "uf" uploads one record with the user's addresses, message and number,
// telling the user how it goes; "uas" a list of records quietly. Nothing is
// queued while the machine is not associated.
Reply WebApiHandlers::UploadRecords(const Request& request, const std::string& callback, bool one)
{
    // Comes before any parameter is read. A missing uploader gets the same reply as a machine that
    // is not associated.
    if (!QMXSettings::Get()->GetAssociatedStatus() || !m_host.uploader)
        return Script(callback, NotAssociated());
    // For "uas" this keeps its default values; only "uf" fills it in.
    UploadRequest given;
    std::vector<long> ids;
    if (one) {
        given.emailList = request.Text("el", kLongCapacity);
        given.message = request.Text("m", 65535);
        // Where long has 32 bits, the clamp keeps a large number from changing its value in the
        // cast; where it is as wide as long long, it changes nothing.
        given.sc = long(std::clamp<long long>(request.Number("sc", kShortCapacity), LONG_MIN, LONG_MAX));
        given.notify = true;
        ids.push_back(RecordId(request.Value("id", kShortCapacity)));
    } else {
        ids = RecordIds(request.Value("fl", kLongCapacity));
    }
    // Starts as a failure, so an empty list, for which the loop never runs, is not reported as
    // queued.
    int last = -1;
    wxString message;
    for (long id : ids) {
        // Cleared for each record so that message and last speak of the same one.
        message.clear();
        last = m_host.uploader->UploadStoredRecord(id, given, message);
    }
    if (last < 0)
        return Script(callback, "{'e':-1, 's':'" + Escaped(message) + "'}");
    if (one)
        return Script(callback, "{'e':0, 's':'File successfully queued for upload.'}");
    return Script(callback, wxString::Format("{'e':0, 's':'%zu records successfully queued for upload.'}", ids.size()));
}

Reply WebApiHandlers::PlayRecord(long id, const std::string& callback)
{
    const wxFileName file = m_host.db->GetRecordFile(id);
    if (!FileExists(file))
        return Script(callback, kGeneralError);
    // The opener tells the user itself when it fails.
    if (m_host.openWithDesktop)
        m_host.openWithDesktop(file.GetFullPath());
    // GetName leaves out the folder and the extension, so /rec/call.wav is shown as 'call'. The
    // quotes around it are escaped because they stand inside the reply's string.
    return Script(callback, "{'e':0, 's':'Playing file \\'" + Escaped(file.GetName()) + "\\'.'}");
}

Reply WebApiHandlers::ConvertRecord(long id, const std::string& callback)
{
    const wxFileName file = m_host.db->GetRecordFile(id);
    // The extension is compared exactly, in lower case. A record that already names an MP3 is
    // turned away here.
    if (!FileExists(file) || file.GetExt() != "wav")
        return Script(callback, kFileGone);
    if (!m_host.converter || m_host.converter->Convert(file, false) < 0)
        return Script(callback, kGeneralError);
    // Sent once the file is queued, without waiting for the conversion; "cp" and "pf" tell how it
    // goes.
    return Script(callback, "{'e':0, 's':'File successfully queued for conversion'}");
}

Reply WebApiHandlers::OpenContainingFolder(long id, const std::string& callback)
{
    const wxFileName file = m_host.db->GetRecordFile(id);
    if (!FileExists(file))
        return Script(callback, kFileGone);
    // This hook reports a status, so a failure reaches the page, whereas PlayRecord leaves that to
    // the opener.
    if (!m_host.showInFolder || m_host.showInFolder(file.GetFullPath()) < 0)
        return Script(callback, kTryAgain);
    return Script(callback,
                  "{'e':0, 's':'Successfully opened containing folder. The Explorer window should appear shortly.'}");
}

// Queues a WAV record for conversion (a queued one stays queued) and says
// where its conversion stands; repeated requests follow it to the end.
Reply WebApiHandlers::PrepareMp3(long id, const std::string& callback)
{
    // A record that already names its MP3 skips the block below and is answered at the end,
    // without touching the converter.
    const wxFileName file = m_host.db->GetRecordFile(id);
    if (file.IsOk() && file.GetExt() == "wav" && file.FileExists()) {
        if (!m_host.converter || m_host.converter->Convert(file, false) < 0)
            return Script(callback, kGeneralError);
        // Asked after Convert, so a file queued just now is seen too. 'e':1 tells the page to ask
        // again; a file no longer in the queue falls through to the second lookup.
        if (m_host.converter->IsQueued(MP3Converter::BaseName(file)))
            return Script(callback, "{'e':1, 's':'MP3 conversion in progress'}");
    }
    // The conversion may have ended meanwhile: the record then names the MP3.
    if (FileExists(m_host.db->GetRecordFile(id)))
        return Script(callback, "{'e':0, 's':'MP3 conversion completed'}");
    return Script(callback, kFileGone);
}

}  // namespace webapi
