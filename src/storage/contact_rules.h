#pragma once
// Recording rules per contact: a Skype contact (by handle) is always
// recorded, never recorded, or offered for recording whatever auto_record
// says. A contact without a rule follows auto_record. Another application
// whose calls are recorded from the sound server is a contact too, under the
// handle "app:<application name>". Pure functions; any thread. The rows
// themselves are QMXDB's (contact_rules.cpp).
#include <algorithm>
#include <initializer_list>

#include <wx/string.h>

// Ordered from the least to the most careful: a call with several contacts
// takes the largest of their rules.
enum class ContactRule { Always = 1, Ask = 2, Never = 3 };

// A contact's rule as stored: its handle, the rule, the display name the
// contact had when last seen in a call, and when the rule was set
// ("YYYY-MM-DD HH:MM:SS", local time).
struct ContactRuleRow {
    wxString handle;
    ContactRule rule = ContactRule::Ask;
    wxString name;
    wxString setAt;
};

namespace storage {

// "always", "never", "ask": the stored and exchanged texts.
const char* ContactRuleText(ContactRule rule);
// False for any other text.
bool ParseContactRule(const wxString& text, ContactRule& rule);

// What auto_record decides for a contact without a rule.
inline ContactRule RuleOfAutoRecord(bool autoRecord)
{
    return autoRecord ? ContactRule::Always : ContactRule::Ask;
}

inline ContactRule Strictest(ContactRule a, ContactRule b)
{
    return std::max(a, b);
}

// A handle the rules accept: 1 to kMaxContactHandle characters, none of
// them a control character. Skype's handles, phone numbers and "live:"
// names all fit.
inline constexpr size_t kMaxContactHandle = 128;
// A display name longer than this is stored cut.
inline constexpr size_t kMaxContactName = 256;
bool IsContactHandle(const wxString& handle);

// The handle of another application as a contact: "app:" and its name.
inline constexpr const char* kApplicationHandlePrefix = "app:";
wxString ApplicationHandle(const wxString& application);
// The application a handle names; false (application untouched) for a
// Skype contact's handle.
bool ApplicationOfHandle(const wxString& handle, wxString& application);

}  // namespace storage
