#include "app/instance_link.h"

#include <unistd.h>

#include <string>

#include <wx/log.h>

#include "app/app_commands.h"
#include "platform/local_channel.h"
#include "platform/private_folder.h"

namespace {

// Whether anybody listens on the Unix-domain socket at path.
bool SomeoneListens(const wxString& path)
{
    const int fd = platform::ConnectLocal(std::string(path.fn_str()));
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

}  // namespace

wxString InstanceSocketPath(bool create, wxString* problem)
{
    const wxString folder = platform::RuntimeFolder(create, problem);
    return folder.empty() ? wxString() : folder + "/instance";
}

wxEventType InstanceTopicCommand(const wxString& topic)
{
    if (topic == "focus")
        return CMD_FOCUS;
    if (topic == "exit")
        return CMD_EXIT;
    return wxEVT_NULL;
}

wxConnectionBase* QMXDDEServer::OnAcceptConnection(const wxString& topic)
{
    const wxEventType command = InstanceTopicCommand(topic);
    if (command != wxEVT_NULL)
        appcmd::Post(command);
    // The acknowledgement; the connection deletes itself when the other side
    // hangs up.
    return new wxTCPConnection;
}

HandOver HandOverToRunningInstance(const wxString& path, const wxString& topic)
{
    if (path.empty() || !SomeoneListens(path))
        return HandOver::NoAnswer;
    wxTCPClient client;
    wxConnectionBase* connection = client.MakeConnection("localhost", path, topic);
    if (!connection)
        return HandOver::Failed;
    delete connection;
    return HandOver::Delivered;
}

namespace {

// One try at the lock: true when it was taken or handed over (claim says
// which), false when a lock in the way was removed and another try is due.
bool TryClaim(const wxString& name, const wxString& folder, const wxString& word, InstanceClaim& claim)
{
    const wxString lockPath = folder + "/" + name;
    auto lock = std::make_unique<wxSingleInstanceChecker>();
    bool created;
    {
        wxLogNull quiet;  // the checker's own complaints are replaced by the warning below
        created = lock->Create(name, folder);
    }
    if (!created) {
        claim.warnings.Add("instance lock " + lockPath + " could not be checked; replacing it");
        wxRemoveFile(lockPath);
        return false;
    }
    if (!lock->IsAnotherRunning()) {
        claim.outcome = InstanceClaim::Claimed;
        claim.lock = std::move(lock);
        return true;
    }
    const wxString socketPath = folder + "/instance";
    switch (HandOverToRunningInstance(socketPath, word)) {
    case HandOver::Delivered:
        claim.outcome = InstanceClaim::HandedOver;
        return true;
    case HandOver::Failed:
        claim.outcome = InstanceClaim::HandOverFailed;
        claim.failure = "the running instance did not take \"" + word + "\" (" + socketPath + ")";
        return true;
    case HandOver::NoAnswer:
        break;
    }
    claim.warnings.Add("instance lock " + lockPath + " is held by a process that does not answer on "
                       + socketPath + "; replacing it");
    lock.reset();
    wxRemoveFile(lockPath);
    return false;
}

}  // namespace

InstanceClaim ClaimInstance(const wxString& name, const wxString& word, bool create)
{
    InstanceClaim claim;
    wxString problem;
    bool missing = false;
    const wxString folder = platform::RuntimeFolder(create, &problem, &missing);
    if (folder.empty()) {
        // A runtime folder that is there but refused (a link, another
        // user's) may hide a running instance that cannot be reached: the
        // word is not delivered, which is a failure, not "none running".
        if (!create && !missing) {
            claim.outcome = InstanceClaim::HandOverFailed;
            claim.failure = "the running instance cannot be reached to take \"" + word + "\": " + problem;
            return claim;
        }
        if (!create) {
            claim.outcome = InstanceClaim::NoneRunning;
            return claim;
        }
        claim.warnings.Add("no private runtime folder for the instance lock: " + problem);
        return claim;
    }
    for (int attempt = 0; attempt < 2; ++attempt)
        if (TryClaim(name, folder, word, claim))
            return claim;
    claim.warnings.Add("running without the instance lock");
    return claim;
}
