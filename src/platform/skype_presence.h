#pragma once
// Whether Skype is present on this machine: the one rule the program uses.
// Skype counts as installed when an executable "skype" is in PATH or its API
// name com.Skype.API has an owner on the session bus. Any thread.
#include <functional>
#include <string>

#include <wx/string.h>

namespace platform {

inline constexpr const char* kSkypeApiBusName = "com.Skype.API";

// An executable regular file called name in one of the folders of
// pathVariable (entries separated by ':'; empty entries are skipped).
bool ExecutableInPath(const wxString& name, const wxString& pathVariable);

// Whether name has an owner on the session bus. False when there is no
// session bus or it does not answer within two seconds.
bool SessionBusNameHasOwner(const std::string& name);

// The rule. apiNameOwned answers the bus question when given (a caller with a
// bus connection of its own asks on it); else a connection is made for it.
bool IsSkypeInstalled(const std::function<bool()>& apiNameOwned = nullptr);

}  // namespace platform
