// The recording rules per contact, as the front end lists and changes them:
//   /config?a=rl                      the rules
//   /config?a=rs&h=<handle>&r=<rule>&n=<name>   sets one (always, never, ask)
//   /config?a=rd&h=<handle>           removes one (auto_record decides again)
//   /records?a=rc&id=<record id>      the recorded call's partner and its rule
// A change answers the list as it is afterwards.
#include <wx/log.h>

#include "storage/contact_rules.h"
#include "storage/database.h"
#include "storage/object_notation.h"
#include "webapi/handlers.h"

namespace webapi {
namespace {

// One more than a handle may have, so a longer one is seen and refused.
constexpr size_t kHandleCapacity = storage::kMaxContactHandle * 4 + 2;
constexpr size_t kNameCapacity = storage::kMaxContactName * 4 + 1;
constexpr size_t kRuleCapacity = 10;
constexpr size_t kIdCapacity = 32;

const char* const kBadHandle = "{'e':-1, 's':'That is not a Skype contact.'}";
const char* const kBadRule = "{'e':-1, 's':'A rule is always, never or ask.'}";
const char* const kNoPartner = "{'e':-1, 's':'The Skype contact of this recording is not known.'}";

wxString Quoted(const wxString& text)
{
    return storage::QuoteObjectText(text);
}

}  // namespace

bool WebApiHandlers::IsContactRuleAction(const std::string& path, const std::string& action)
{
    if (path == "/config")
        return action == "rl" || action == "rs" || action == "rd";
    return path == "/records" && action == "rc";
}

Reply WebApiHandlers::HandleContactRules(const Request& request, const std::string& callback)
{
    const std::string action = request.Value("a", kActionCapacity);
    QMXDB& db = *m_host.db;
    if (action == "rc")
        return RecordContact(RecordId(request.Value("id", kIdCapacity)), callback);
    if (action == "rs" || action == "rd") {
        const wxString handle = request.Text("h", kHandleCapacity);
        if (!storage::IsContactHandle(handle))
            return Script(callback, kBadHandle);
        int result = 0;
        if (action == "rd") {
            result = db.DeleteContactRule(handle);
        } else {
            ContactRule rule = ContactRule::Ask;
            if (!storage::ParseContactRule(request.Text("r", kRuleCapacity), rule))
                return Script(callback, kBadRule);
            result = db.SetContactRule(handle, rule, request.Text("n", kNameCapacity));
        }
        if (result < 0)
            return Script(callback, kGeneralError);
    }
    std::vector<ContactRuleRow> rules;
    if (db.ListContactRules(rules) < 0)
        return Script(callback, kGeneralError);
    wxString list;
    for (const ContactRuleRow& row : rules) {
        list += list.empty() ? "{" : ", {";
        list += "'h':" + Quoted(row.handle) + ", 'r':'" + storage::ContactRuleText(row.rule) + "', 'n':"
              + Quoted(row.name) + ", 't':" + Quoted(row.setAt) + "}";
    }
    return Script(callback, "{'e':0, 'r':[" + list + "]}");
}

Reply WebApiHandlers::RecordContact(long id, const std::string& callback)
{
    QMXDB& db = *m_host.db;
    QMXDB::RecordPartner partner;
    if (id <= 0 || db.GetRecordPartner(id, partner) < 0)
        return Script(callback, kNoPartner);
    std::optional<ContactRule> rule;
    if (db.GetContactRule(partner.handle, rule) < 0)
        return Script(callback, kGeneralError);
    return Script(callback, "{'e':0, 'h':" + Quoted(partner.handle) + ", 'n':" + Quoted(partner.name)
                                + ", 'r':'" + (rule ? storage::ContactRuleText(*rule) : "") + "'}");
}

}  // namespace webapi
