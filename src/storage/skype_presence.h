#pragma once
// Whether Skype is present on this machine: its program in PATH or its API
// name on the session bus. Any thread.
#include <string>

#include <wx/string.h>

namespace skype {

// An executable regular file called name in one of the folders of
// pathVariable (entries separated by ':'; empty entries are skipped).
bool ExecutableInPath(const wxString& name, const wxString& pathVariable);

// Whether name has an owner on the session bus. False when there is no
// session bus or it does not answer within two seconds.
bool SessionBusNameHasOwner(const std::string& name);

}  // namespace skype
