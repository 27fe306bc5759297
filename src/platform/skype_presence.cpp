#include "platform/skype_presence.h"

#include <chrono>

#include <sdbus-c++/sdbus-c++.h>
#include <wx/utils.h>

#include "platform/front_end_runtime.h"

namespace platform {

bool ExecutableInPath(const wxString& name, const wxString& pathVariable)
{
    return !FindExecutableInPath(name, pathVariable).empty();
}

bool SessionBusNameHasOwner(const std::string& name)
{
    try {
        std::unique_ptr<sdbus::IConnection> bus = sdbus::createSessionBusConnection();
        std::unique_ptr<sdbus::IProxy> daemon =
            sdbus::createProxy(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        bool hasOwner = false;
        daemon->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withTimeout(std::chrono::seconds(2))
            .withArguments(name)
            .storeResultsTo(hasOwner);
        return hasOwner;
    } catch (const sdbus::Error&) {
        return false;
    }
}

bool IsSkypeInstalled(const std::function<bool()>& apiNameOwned)
{
    wxString path;
    if (wxGetEnv("PATH", &path) && ExecutableInPath("skype", path))
        return true;
    return apiNameOwned ? apiNameOwned() : SessionBusNameHasOwner(kSkypeApiBusName);
}

}  // namespace platform
