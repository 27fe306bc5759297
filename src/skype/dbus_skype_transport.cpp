#include "skype/dbus_skype_transport.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "app/product.h"
#include "platform/skype_presence.h"

namespace {

const char* const kSkypeBusName = "com.Skype.API";
const char* const kSkypeObjectPath = "/com/Skype";
const char* const kSkypeInterface = "com.Skype.API";
const char* const kClientObjectPath = "/com/Skype/Client";
const char* const kClientInterface = "com.Skype.API.Client";
const char* const kBusDaemonName = "org.freedesktop.DBus";
const char* const kBusDaemonPath = "/org/freedesktop/DBus";
const char* const kBusDaemonInterface = "org.freedesktop.DBus";

const char* const kSkypeOwnerChanges =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='com.Skype.API'";

const char* const kProtocolCommand = "PROTOCOL 8";
const char* const kAccessRefused = "ERROR 68";

// No answer within the time-out: sd-bus reports NoReply for an expired call,
// the errno form Timeout.
bool IsTimeout(const sdbus::Error& error)
{
    return error.getName() == "org.freedesktop.DBus.Error.NoReply"
        || error.getName() == "org.freedesktop.DBus.Error.Timeout"
        || error.getName() == "org.freedesktop.DBus.Error.TimedOut";
}

unsigned StatusOfFailedCall(const sdbus::Error& error)
{
    wxLogDebug("Skype handshake failed: %s", error.what());
    return IsTimeout(error) ? kAttachPendingAuthorization : kAttachNotAvailable;
}

// A discovery given up because the transport is going away.
struct DiscoveryStopped {};

}  // namespace

class DiscoverAPIThread;

// The connection and what hangs on it. Owned by the transport (GUI thread);
// the bus thread and the discovery threads use it while it lives and are
// ended by its destructor before anything else goes.
class SkypeBusLink {
public:
    explicit SkypeBusLink(const DBusSkypeTransport::Timeouts& timeouts);
    ~SkypeBusLink();

    // GUI thread.
    int Open(wxEvtHandler* linkTarget);
    bool IsOpen() const { return m_connection != nullptr; }
    bool NameHasOwner(const char* name);
    int StartDiscovery();
    int Send(const std::string& command, bool resend, std::string* error);
    std::string BusName() const;

    // Any thread.
    std::string SkypeName() const;

    // A discovery thread.
    void Discover();

private:
    unsigned Handshake();
    std::string CallForText(sdbus::IProxy& proxy, const char* interface, const char* method,
                            const std::string& argument, std::chrono::milliseconds timeout);
    void StopDiscoveries();
    void StopTalkingToSkype();
    bool IsFromSkype(const std::string& sender) const;
    sdbus::IProxy& SkypeProxy(const std::string& skypeName);

    // The bus thread.
    void OnNotify(sdbus::MethodCall call);
    void OnSkypeOwnerChanged(sdbus::Message& signal);
    void OnCommandReply(const std::string& command, bool resend, sdbus::MethodReply& reply,
                        const sdbus::Error* failure);
    void PostSendFailure(const std::string& command, bool resend, const std::string& reason);

    const DBusSkypeTransport::Timeouts m_timeouts;
    std::unique_ptr<sdbus::IConnection> m_connection;
    std::unique_ptr<sdbus::IObject> m_client;
    sdbus::Slot m_ownerWatch;

    // GUI thread only.
    // One proxy per Skype instance seen: a proxy cancels its calls still under
    // way when it goes, so none is dropped while the link lives.
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> m_skypeProxies;
    std::vector<std::unique_ptr<DiscoverAPIThread>> m_discoveries;

    mutable std::mutex m_lock;           // guards the members below
    std::condition_variable m_answered;  // a discovery's call came back, or stopping
    std::string m_skypeName;             // Skype's unique name once it accepted us
    bool m_refused = false;              // access refused: no more talking to Skype
    bool m_stopping = false;             // the link is going: discoveries give up
    wxEvtHandler* m_linkTarget = nullptr;
};

// A short worker running one discovery. Joinable: the link waits for it when
// it goes (it gives up at once then), so none outlives the connection.
class DiscoverAPIThread : public wxThread {
public:
    explicit DiscoverAPIThread(SkypeBusLink& link) : wxThread(wxTHREAD_JOINABLE), m_link(link) {}
    bool Finished() const { return m_finished; }

protected:
    ExitCode Entry() override
    {
        m_link.Discover();
        m_finished = true;
        return nullptr;
    }

private:
    SkypeBusLink& m_link;
    std::atomic<bool> m_finished{false};
};

SkypeBusLink::SkypeBusLink(const DBusSkypeTransport::Timeouts& timeouts) : m_timeouts(timeouts) {}

SkypeBusLink::~SkypeBusLink()
{
    StopDiscoveries();
    if (!m_connection)
        return;
    // The event loop stops before the objects go, so that no callback runs
    // while what it would reach is released.
    try {
        m_connection->leaveEventLoop();
    } catch (const sdbus::Error& error) {
        wxLogDebug("leaving the bus event loop: %s", error.what());
    }
    m_skypeProxies.clear();
    m_ownerWatch.reset();
    m_client.reset();
    m_connection.reset();
}

int SkypeBusLink::Open(wxEvtHandler* linkTarget)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_linkTarget = linkTarget;
    }
    try {
        m_connection = sdbus::createSessionBusConnection();
        m_client = sdbus::createObject(*m_connection, kClientObjectPath);
        m_client->registerMethod(kClientInterface, "Notify", "s", "",
                                 [this](sdbus::MethodCall call) { OnNotify(std::move(call)); });
        m_client->finishRegistration();
        m_ownerWatch = m_connection->addMatch(kSkypeOwnerChanges,
                                              [this](sdbus::Message& signal) { OnSkypeOwnerChanged(signal); });
        m_connection->enterEventLoopAsync();
    } catch (const sdbus::Error& error) {
        wxLogError("could not connect to the session bus: %s", error.what());
        m_ownerWatch.reset();
        m_client.reset();
        m_connection.reset();
        return -1;
    }
    return 0;
}

std::string SkypeBusLink::BusName() const
{
    return m_connection ? m_connection->getUniqueName() : std::string();
}

std::string SkypeBusLink::SkypeName() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_refused ? std::string() : m_skypeName;
}

bool SkypeBusLink::NameHasOwner(const char* name)
{
    try {
        auto bus = sdbus::createProxy(*m_connection, kBusDaemonName, kBusDaemonPath);
        auto call = bus->createMethodCall(kBusDaemonInterface, "NameHasOwner");
        call << std::string(name);
        auto reply = bus->callMethod(call, m_timeouts.busDaemon);
        bool hasOwner = false;
        reply >> hasOwner;
        return hasOwner;
    } catch (const sdbus::Error& error) {
        wxLogDebug("NameHasOwner(%s) failed: %s", name, error.what());
        return false;
    }
}

int SkypeBusLink::StartDiscovery()
{
    if (!m_connection)
        return -1;
    // Threads whose discovery is over are joined (at once) and let go.
    for (auto it = m_discoveries.begin(); it != m_discoveries.end();) {
        if ((*it)->Finished()) {
            (*it)->Wait();
            it = m_discoveries.erase(it);
        } else {
            ++it;
        }
    }
    auto thread = std::make_unique<DiscoverAPIThread>(*this);
    if (thread->Run() != wxTHREAD_NO_ERROR)
        return -1;
    m_discoveries.push_back(std::move(thread));
    return 0;
}

void SkypeBusLink::StopDiscoveries()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_answered.notify_all();
    for (auto& thread : m_discoveries)
        thread->Wait();
    m_discoveries.clear();
}

std::string SkypeBusLink::CallForText(sdbus::IProxy& proxy, const char* interface, const char* method,
                                      const std::string& argument, std::chrono::milliseconds timeout)
{
    // Sent without waiting, so that the wait can be given up when the link
    // goes; the bus thread fills in the answer. The proxy cancels the call if
    // it is still under way when the proxy goes.
    struct Answer {
        bool done = false;
        std::string text;
        std::optional<sdbus::Error> error;
    };
    auto answer = std::make_shared<Answer>();
    auto call = proxy.createMethodCall(interface, method);
    call << argument;
    proxy.callMethod(call,
                     [this, answer](sdbus::MethodReply& reply, const sdbus::Error* failure) {
                         std::string text;
                         std::optional<sdbus::Error> error;
                         if (failure) {
                             error = *failure;
                         } else {
                             try {
                                 reply >> text;
                             } catch (const sdbus::Error& wrongType) {
                                 error = wrongType;
                             }
                         }
                         std::lock_guard<std::mutex> lock(m_lock);
                         answer->done = true;
                         answer->text = std::move(text);
                         answer->error = std::move(error);
                         m_answered.notify_all();
                     },
                     timeout);
    std::unique_lock<std::mutex> lock(m_lock);
    m_answered.wait(lock, [&] { return answer->done || m_stopping; });
    if (!answer->done)
        throw DiscoveryStopped();
    if (answer->error)
        throw *answer->error;
    return answer->text;
}

void SkypeBusLink::Discover()
{
    wxLogDebug("sending API discover");
    unsigned status = kAttachNotAvailable;
    try {
        status = Handshake();
    } catch (const DiscoveryStopped&) {
        return;
    } catch (const sdbus::Error& error) {
        wxLogDebug("API discover failed: %s", error.what());
    }
    // A Skype that refused us is not talked to again, from before anyone
    // hears of the refusal.
    if (status == kAttachRefused)
        StopTalkingToSkype();
    ReportAttachStatus(status);
}

unsigned SkypeBusLink::Handshake()
{
    std::string owner;
    try {
        auto bus = sdbus::createProxy(*m_connection, kBusDaemonName, kBusDaemonPath);
        owner = CallForText(*bus, kBusDaemonInterface, "GetNameOwner", kSkypeBusName, m_timeouts.busDaemon);
    } catch (const sdbus::Error& error) {
        wxLogDebug("no owner of %s: %s", kSkypeBusName, error.what());
        return kAttachNotAvailable;
    }
    auto skype = sdbus::createProxy(*m_connection, owner, kSkypeObjectPath);
    std::string answer;
    try {
        answer = CallForText(*skype, kSkypeInterface, "Invoke", std::string("NAME ") + product::kAppName,
                             m_timeouts.handshake);
    } catch (const sdbus::Error& error) {
        return StatusOfFailedCall(error);
    }
    if (answer == kAccessRefused)
        return kAttachRefused;
    if (answer != "OK")  // "CONNSTATUS OFFLINE" or anything unexpected
        return kAttachNotAvailable;
    {
        // Accepted: Skype may notify us from now on, even before the protocol
        // is agreed, so its notifications are taken from here.
        std::lock_guard<std::mutex> lock(m_lock);
        m_skypeName = owner;
    }
    try {
        answer = CallForText(*skype, kSkypeInterface, "Invoke", kProtocolCommand, m_timeouts.handshake);
    } catch (const sdbus::Error& error) {
        return StatusOfFailedCall(error);
    }
    if (answer.rfind("PROTOCOL ", 0) == 0)
        return kAttachSuccess;
    return answer == kAccessRefused ? kAttachRefused : kAttachNotAvailable;
}

void SkypeBusLink::StopTalkingToSkype()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_refused = true;
}

bool SkypeBusLink::IsFromSkype(const std::string& sender) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_refused && !m_skypeName.empty() && sender == m_skypeName;
}

sdbus::IProxy& SkypeBusLink::SkypeProxy(const std::string& skypeName)
{
    auto& proxy = m_skypeProxies[skypeName];
    if (!proxy)
        proxy = sdbus::createProxy(*m_connection, skypeName, kSkypeObjectPath);
    return *proxy;
}

int SkypeBusLink::Send(const std::string& command, bool resend, std::string* error)
{
    const std::string skypeName = SkypeName();
    if (skypeName.empty()) {
        *error = "Skype is not attached";
        return -1;
    }
    try {
        sdbus::IProxy& skype = SkypeProxy(skypeName);
        auto call = skype.createMethodCall(kSkypeInterface, "Invoke");
        call << command;
        skype.callMethod(call,
                         [this, command, resend](sdbus::MethodReply& reply, const sdbus::Error* failure) {
                             OnCommandReply(command, resend, reply, failure);
                         },
                         m_timeouts.command);
    } catch (const sdbus::Error& failure) {
        *error = failure.what();
        return -1;
    }
    return 0;
}

void SkypeBusLink::OnNotify(sdbus::MethodCall call)
{
    std::string text;
    call >> text;
    // Only the Skype we attached to may talk to us; anyone else on the bus is
    // answered but not listened to.
    if (IsFromSkype(call.getSender()))
        ReportSkypeMessage(text);
    if (!call.doesntExpectReply())
        call.createReply().send();
}

void SkypeBusLink::OnSkypeOwnerChanged(sdbus::Message& signal)
{
    std::string name, oldOwner, newOwner;
    signal >> name >> oldOwner >> newOwner;
    if (name != kSkypeBusName)
        return;
    if (newOwner.empty()) {
        // Commands to the old Skype now fail and start discovery themselves;
        // a recording of its call must end now.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_linkTarget)
            wxQueueEvent(m_linkTarget, new wxThreadEvent(SKYPE_LEFT_BUS));
        return;
    }
    ReportAttachStatus(kAttachApiAvailable);
}

void SkypeBusLink::OnCommandReply(const std::string& command, bool resend, sdbus::MethodReply& reply,
                                  const sdbus::Error* failure)
{
    if (failure) {
        PostSendFailure(command, resend, failure->getName() + ": " + failure->getMessage());
        return;
    }
    std::string answer;
    try {
        reply >> answer;
    } catch (const sdbus::Error& error) {
        wxLogDebug("Skype's answer to %s is not a text: %s", command, error.what());
        return;
    }
    if (!answer.empty())
        ReportSkypeMessage(answer);
}

void SkypeBusLink::PostSendFailure(const std::string& command, bool resend, const std::string& reason)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_linkTarget)
        return;
    auto* event = new wxThreadEvent(SKYPE_SEND_FAILED);
    event->SetString(wxString::FromUTF8(command.data(), command.size()));
    event->SetPayload(SkypeSendFailure{command + '\0', resend, reason});
    wxQueueEvent(m_linkTarget, event);
}

DBusSkypeTransport::DBusSkypeTransport() : DBusSkypeTransport(Timeouts()) {}

DBusSkypeTransport::DBusSkypeTransport(const Timeouts& timeouts)
    : m_link(std::make_unique<SkypeBusLink>(timeouts))
{
}

DBusSkypeTransport::~DBusSkypeTransport() = default;

int DBusSkypeTransport::Open(wxEvtHandler* linkTarget)
{
    return m_link->Open(linkTarget);
}

bool DBusSkypeTransport::IsSkypeInstalled()
{
    return platform::IsSkypeInstalled(
        [this] { return m_link->IsOpen() && m_link->NameHasOwner(kSkypeBusName); });
}

int DBusSkypeTransport::StartDiscovery()
{
    return m_link->StartDiscovery();
}

bool DBusSkypeTransport::HasSkype() const
{
    return !m_link->SkypeName().empty();
}

int DBusSkypeTransport::Send(const char* text, size_t length, bool resend, std::string* error)
{
    // D-Bus carries the text without its terminating NUL.
    return m_link->Send(std::string(text, strnlen(text, length)), resend, error);
}

std::string DBusSkypeTransport::BusName() const
{
    return m_link->BusName();
}

std::string DBusSkypeTransport::SkypeName() const
{
    return m_link->SkypeName();
}
