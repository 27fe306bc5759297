#pragma once
// The links of the record prompt that set a contact's recording rule:
// "contact-rule:<rule>:<handle>:<name>", the handle and the name
// percent-encoded (every byte of their UTF-8 but letters, digits, '.', '_'
// and '-'), so that neither can end the link's quotes or add a part.
// Pure functions; any thread.
#include <wx/string.h>

wxString ContactRuleLink(const wxString& rule, const wxString& handle, const wxString& name);
// False when href is not such a link or a part does not decode.
bool ParseContactRuleLink(const wxString& href, wxString& rule, wxString& handle, wxString& name);
