/*
 * Builds the two product strings that depend on the environment or the current user.
 */
#include "app/product.h"

#include <wx/utils.h>

namespace product {

wxString ServiceBaseUrl()
{
    wxString url;
    if (!wxGetEnv("TARNEL_SERVICE_URL", &url) || url.empty())
        url = TARNEL_DEFAULT_SERVICE_URL;
    while (url.EndsWith("/"))
        url.RemoveLast();
    return url;
}

wxString InstanceName()
{
    return wxString::Format("%s-%s", kAppName, wxGetUserId());
}

}  // namespace product
