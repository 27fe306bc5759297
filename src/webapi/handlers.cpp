// The request checks, the dispatch by path, and the small handlers: the
// program information, the statistics and the cross-domain policy.
#include "webapi/handlers.h"

#include <climits>
#include <utility>

#include <wx/log.h>
#include <wx/utils.h>

#include "app/product.h"
#include "app/web_access.h"
#include "storage/object_notation.h"
#include "storage/settings.h"
#include "webapi/httpd.h"
#include "webapi/static_files.h"

namespace webapi {
namespace {

// A name may hold 255 characters; one more is read so a longer name is
// seen, and refused, rather than cut to fit.
constexpr size_t kCallbackCapacity = 257;

bool IsOwnHost(const std::string& host, unsigned port)
{
    const std::string suffix = ":" + std::to_string(port);
    if (host == "127.0.0.1" + suffix)
        return true;
    // Host names compare without regard to case.
    return wxString::FromUTF8(host).IsSameAs(wxString("localhost") + suffix, false);
}

bool IsOwnOrigin(const std::string& origin, unsigned port)
{
    return IsOwnHost(origin.rfind("http://", 0) == 0 ? origin.substr(7) : std::string(), port);
}

// The callback name the reply will call; false when it is not a plain
// identifier (a reply must never carry script chosen by the caller).
bool ReadCallback(const Request& request, std::string& callback)
{
    // Read as bytes with any NUL kept: a name cut at a NUL could pass.
    char buffer[kCallbackCapacity];
    const int stored = GetQueryVar("cb", request.query.data(), request.query.size(), buffer, sizeof buffer);
    callback.assign(buffer, stored > 0 ? size_t(stored) : 0);
    return IsCallbackName(callback);
}

// The actions that wait for an exchange with the online service.
bool WaitsForService(const Request& request)
{
    const std::string action = request.Value("a", kActionCapacity);
    if (request.path == "/config")
        return action == "sa" || action == "cu";
    return request.path == "/records" && (action == "uf" || action == "uas");
}

Refusal Refuse(const char* kind, const wxString& detail = wxString())
{
    return {kind, detail.empty() ? wxString(kind) : wxString(kind) + " " + detail};
}

wxString Quoted(const wxString& text)
{
    return storage::QuoteObjectText(text);
}

const char* const kPolicy =
    "<?xml version='1.0'?>\n"
    "<!DOCTYPE cross-domain-policy SYSTEM 'http://www.adobe.com/xml/dtds/cross-domain-policy.dtd'>\n"
    "<cross-domain-policy>\n"
    "<allow-access-from domain='*' />\n"
    "</cross-domain-policy>";

}  // namespace

Refusal CheckRequest(const Request& request, unsigned port, bool needsQuery)
{
    wxLogDebug("method: %s uri %s query %s raddr %s", request.method, request.path,
               WithoutAccessKey(request.query), request.remoteAddress);
    if (request.remoteAddress != "127.0.0.1")
        return Refuse("invalid remote addr", request.remoteAddress);
    if (!IsOwnHost(request.host, port))
        return Refuse("invalid host", wxString::FromUTF8(request.host));
    // A browser says where a request comes from: a page of another origin
    // (which could only be guessing the key) is refused outright.
    if (!request.origin.empty() && !IsOwnOrigin(request.origin, port))
        return Refuse("invalid origin", wxString::FromUTF8(request.origin));
    if (request.fetchSite == "cross-site")
        return Refuse("cross-site request refused");
    if (!needsQuery)
        return {};
    if (!request.hasQuery)
        return Refuse("null query string");
    if (!webaccess::IsAccessKey(request.Text("k", 64)))
        return Refuse("invalid access key");
    return {};
}

wxString Escaped(const wxString& text)
{
    return storage::EscapeObjectText(text);
}

std::vector<long> RecordIds(const std::string& list)
{
    std::vector<long> ids;
    if (list.empty())
        return ids;
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        ids.push_back(RecordId(list.substr(start, comma - start)));
        if (comma == std::string::npos)
            return ids;
        start = comma + 1;
    }
}

long RecordId(const std::string& text)
{
    const long long id = LeadingNumber(text);
    return id > 0 && id <= LONG_MAX ? long(id) : 0;
}

Reply Script(const std::string& callback, const wxString& object)
{
    const wxScopedCharBuffer utf8 = object.utf8_str();
    return ScriptUtf8(callback, std::string_view(utf8.data(), utf8.length()));
}

Reply ScriptUtf8(const std::string& callback, std::string_view object)
{
    std::string body;
    body.reserve(callback.size() + object.size() + 3);
    body.append(callback).append("(").append(object).append(");");
    return Reply::Text(std::move(body));
}

WebApiHandlers::WebApiHandlers(WebApiHost host)
    : m_host(std::move(host)), m_osDescription(wxGetOsDescription()), m_webFolder(wxGetenv("TARNEL_WEB_DIR"))
{
}

Reply WebApiHandlers::Handle(const Request& request, unsigned port, ReplyWork* slow)
{
    const bool crossDomain = request.path == "/crossdomain.xml";
    const bool page = request.path.rfind(kPagesPrefix, 0) == 0;
    const Refusal refusal = CheckRequest(request, port, !crossDomain && !page);
    if (refusal.Refused()) {
        m_refusals.Refused(refusal.kind, refusal.text);
        return Reply::Refused();
    }
    if (page)
        return StaticFileReply(request, m_webFolder);
    if (crossDomain)
        return HandleCrossDomain();
    if (request.path == "/download")
        return HandleDownload(request);
    if (request.path == "/transcript")
        return HandleTranscript(request);
    const bool known =
        request.path == "/" || request.path == "/stats" || request.path == "/records" || request.path == "/config";
    if (!known)
        return Reply::Status(404);
    std::string callback;
    if (!ReadCallback(request, callback)) {
        m_refusals.Refused("invalid callback name", "invalid callback name");
        return Reply::Refused();
    }
    if (slow && WaitsForService(request)) {
        *slow = [this, request, callback] { return Dispatch(request, callback); };
        return Reply();
    }
    return Dispatch(request, callback);
}

Reply WebApiHandlers::Dispatch(const Request& request, const std::string& callback)
{
    if (request.path == "/")
        return HandleInfo(callback);
    if (request.path == "/stats")
        return HandleStats(callback);
    if (IsContactRuleAction(request.path, request.Value("a", kActionCapacity)))
        return HandleContactRules(request, callback);
    if (request.path == "/config")
        return HandleConfig(request, callback);
    return HandleRecords(request, callback);
}

Reply WebApiHandlers::HandleInfo(const std::string& callback)
{
    QMXSettings* settings = QMXSettings::Get();
    const bool connected = m_host.skypeConnected && m_host.skypeConnected();
    const bool recording = m_host.recording && m_host.recording();
    // Where calls come from: its name ('cs'), the state in words ('st'),
    // and whether Skype was not found ('ns').
    const CallSource source = m_host.callSource ? m_host.callSource() : callsource::Current(connected, false);
    const bool skypeMissing = m_host.skypeMissing && m_host.skypeMissing();
    return Script(callback, wxString::Format("{'n':%s, 'v':%s, 'h':%s, 'p':%s, 'nr':%d, 'sc':%d, 'rip':%d, 'lu':%s, "
                                             "'cs':%s, 'st':%s, 'ns':%d}",
                                             Quoted(product::kAppName), Quoted(product::kVersion),
                                             Quoted(wxGetHostName()), Quoted(m_osDescription),
                                             settings->GetRecordsCount(), connected ? 1 : 0,
                                             recording ? 1 : 0, Quoted(QMXHTTPD::GetLastUrl()),
                                             Quoted(callsource::Key(source)), Quoted(callsource::StateText(source)),
                                             skypeMissing ? 1 : 0));
}

Reply WebApiHandlers::HandleStats(const std::string& callback)
{
    const wxString members = m_host.statistics ? m_host.statistics() : wxString();
    return Script(callback, "{" + members + "}");
}

Reply WebApiHandlers::HandleCrossDomain()
{
    return Reply::Text(kPolicy);
}

}  // namespace webapi
