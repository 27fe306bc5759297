#include "app/instance_link.h"

#include "app/app_commands.h"
#include "platform/private_folder.h"

wxString InstanceSocketPath()
{
    const wxString folder = platform::RuntimeFolder();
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
    return nullptr;
}

void HandOverToRunningInstance(const wxString& topic)
{
    const wxString path = InstanceSocketPath();
    if (path.empty())
        return;
    wxTCPClient client;
    delete client.MakeConnection("localhost", path, topic);
}
