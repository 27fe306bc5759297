#pragma once
// The handlers of the local web API's paths:
//   "/"                 HandleInfo       the program, its machine and state
//   "/stats"            HandleStats      the recorder's statistics
//   "/config"           HandleConfig     the settings, the account's
//                                        association, the update check,
//                                        the recording rules per contact
//   "/records"          HandleRecords    list, search, rename, tag, annotate,
//                                        delete, play, convert, upload,
//                                        transcribe the recordings
//   "/download"         HandleDownload   a recording's file (ranges too)
//   "/transcript"       HandleTranscript a recording's transcript as a file
//   "/crossdomain.xml"  HandleCrossDomain
//   "/local/..."        the front end's pages (static_files.h)
// Every request first passes the checks that keep foreign callers out: the
// peer is 127.0.0.1, the Host header names this server (127.0.0.1:<port> or
// localhost:<port>), and, on every path but the cross-domain policy and the
// pages, the query carries this run's access key and a callback name that is a plain
// identifier. A refused request gets no bytes at all; its reason is logged
// (refusal_log.h).
//
// Threads: the server thread calls Handle, one request at a time. The work
// it hands back for an exchange with the online service runs on another
// thread, one piece at a time, while the server thread goes on: what it
// uses (the database, the settings, the uploader, the host's functions) is
// safe from any thread, and it never touches the refusal log.
#include <functional>
#include <string_view>
#include <vector>

#include "webapi/refusal_log.h"
#include "webapi/request.h"
#include "webapi/web_api_host.h"

namespace webapi {

// Makes a reply away from the server's thread.
using ReplyWork = std::function<Reply()>;

class WebApiHandlers {
public:
    explicit WebApiHandlers(WebApiHost host);

    // The reply to request on a server listening on port. An action that
    // waits for the online service (the association, uploads, the update
    // check) may take as long as the service does: when slow is given, a
    // request for one that passes the checks is not answered here; *slow
    // receives the work that makes its reply instead.
    Reply Handle(const Request& request, unsigned port, ReplyWork* slow = nullptr);
    // Sums up in the log the refusals counted in the last second.
    void FlushRefusals() { m_refusals.Flush(); }

private:
    // The reply to a request that passed the checks.
    Reply Dispatch(const Request& request, const std::string& callback);
    Reply HandleInfo(const std::string& callback);
    Reply HandleStats(const std::string& callback);
    Reply HandleConfig(const Request& request, const std::string& callback);
    Reply HandleRecords(const Request& request, const std::string& callback);
    Reply HandleDownload(const Request& request);
    Reply HandleTranscript(const Request& request);
    Reply HandleCrossDomain();

    // The actions of "/records".
    Reply RecordsInfo(const std::string& callback);
    Reply ListRecords(const Request& request, const std::string& callback);
    Reply DeleteRecords(const Request& request, const std::string& callback);
    Reply RenameRecord(long id, const wxString& name, const std::string& callback);
    Reply PlayRecord(long id, const std::string& callback);
    Reply ConvertRecord(long id, const std::string& callback);
    Reply OpenContainingFolder(long id, const std::string& callback);
    Reply PrepareMp3(long id, const std::string& callback);
    Reply UploadRecords(const Request& request, const std::string& callback, bool one);
    // "ts" (the transcript and where it stands), "tr" (ask for it), "tra"
    // (ask for every missing one): transcript_handler.cpp.
    Reply HandleTranscriptAction(const std::string& action, long id, const std::string& callback);

    // The actions of "/config".
    Reply SettingsReply(const std::string& callback);
    Reply AssociateMachine(const Request& request, const std::string& callback);
    Reply CheckForUpdates(const std::string& callback);
    Reply OpenLogOrFolder(bool log, const std::string& callback);

    // The recording rules per contact (contact_rules_handler.cpp), actions
    // of "/config" and "/records".
    static bool IsContactRuleAction(const std::string& path, const std::string& action);
    Reply HandleContactRules(const Request& request, const std::string& callback);
    Reply RecordContact(long id, const std::string& callback);

    WebApiHost m_host;
    // Asked once: the toolkit runs a program to learn it.
    const wxString m_osDescription;
    // The folder the pages are served from; empty: the compiled-in pages.
    const wxString m_webFolder;
    RefusalLog m_refusals;
};

// Why a request is refused: the kind of refusal and the line that says it.
struct Refusal {
    std::string kind;  // empty: not refused
    wxString text;
    bool Refused() const { return !kind.empty(); }
};

// The request's checks, in order: peer address, Host header, origin,
// query string (when needsQuery), access key.
Refusal CheckRequest(const Request& request, unsigned port, bool needsQuery);

// The capacity of an action's name ("a"): a longer one names no action.
inline constexpr size_t kActionCapacity = 10;

// The common failure reply.
inline constexpr const char* kGeneralError =
    "{'e':-1, 's':'An error occurred. Please contact support with the log file.'}";

// A text placed inside a reply's quotes.
wxString Escaped(const wxString& text);

// A record id: the number at the start of the text; 0 (which names no
// record) when there is none or it is out of range.
long RecordId(const std::string& text);
// The ids of a list "3,x,5", each read as RecordId (so 3, 0, 5); none for
// an empty text.
std::vector<long> RecordIds(const std::string& list);

// A JSONP reply: the callback name, "(", object, ");" (UTF-8).
Reply Script(const std::string& callback, const wxString& object);
// The same for an object already in UTF-8.
Reply ScriptUtf8(const std::string& callback, std::string_view object);

}  // namespace webapi
