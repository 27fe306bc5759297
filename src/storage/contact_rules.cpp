// QMXDB operations on the recording rules per contact, and the partner of
// each recorded call kept beside its record (so the library can offer the
// rule for a record's contact).
#include "storage/contact_rules.h"

#include <wx/datetime.h>
#include <wx/log.h>

#include "storage/database.h"
#include "storage/record_rows.h"

namespace storage {

const char* ContactRuleText(ContactRule rule)
{
    switch (rule) {
    case ContactRule::Always: return "always";
    case ContactRule::Never: return "never";
    case ContactRule::Ask: break;
    }
    return "ask";
}

bool ParseContactRule(const wxString& text, ContactRule& rule)
{
    for (ContactRule candidate : {ContactRule::Always, ContactRule::Ask, ContactRule::Never}) {
        if (text == ContactRuleText(candidate)) {
            rule = candidate;
            return true;
        }
    }
    return false;
}

bool IsContactHandle(const wxString& handle)
{
    if (handle.empty() || handle.length() > kMaxContactHandle)
        return false;
    for (const wxUniChar c : handle) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

wxString ApplicationHandle(const wxString& application)
{
    return kApplicationHandlePrefix + application;
}

bool ApplicationOfHandle(const wxString& handle, wxString& application)
{
    wxString rest;
    if (!handle.StartsWith(kApplicationHandlePrefix, &rest) || rest.empty())
        return false;
    application = rest;
    return true;
}

}  // namespace storage

namespace {

wxString CutName(const wxString& name)
{
    return name.Left(storage::kMaxContactName);
}

ContactRuleRow ReadRuleRow(wxSQLite3ResultSet& rows)
{
    ContactRuleRow row;
    row.handle = rows.GetAsString(0);
    storage::ParseContactRule(rows.GetAsString(1), row.rule);
    row.name = rows.GetAsString(2);
    row.setAt = rows.GetAsString(3);
    return row;
}

}  // namespace

int QMXDB::GetContactRule(const wxString& handle, std::optional<ContactRule>& rule)
{
    std::lock_guard<std::mutex> memory(m_memoryLock);
    const auto known = m_rules.find(handle.Lower());
    if (known == m_rules.end())
        rule.reset();
    else
        rule = known->second.rule;
    return 0;
}

int QMXDB::SetContactRule(const wxString& handle, ContactRule rule, const wxString& name)
{
    if (!storage::IsContactHandle(handle))
        return -1;
    const int result = Locked([&] {
        // Skype handles do not tell case: one rule per contact, under the
        // handle last set.
        wxSQLite3Statement rename =
            m_db.PrepareStatement("UPDATE contact_rules SET handle=?1 WHERE handle=?1 COLLATE NOCASE AND handle<>?1;");
        rename.Bind(1, handle);
        rename.ExecuteUpdate();
        wxSQLite3Statement update = m_db.PrepareStatement(
            "INSERT INTO contact_rules(handle, rule, name, set_at) VALUES(?, ?, ?, ?) "
            "ON CONFLICT(handle) DO UPDATE SET rule=excluded.rule, set_at=excluded.set_at, "
            "name=CASE WHEN excluded.name<>'' THEN excluded.name ELSE contact_rules.name END;");
        update.Bind(1, handle);
        update.Bind(2, storage::ContactRuleText(rule));
        update.Bind(3, CutName(name));
        update.Bind(4, wxDateTime::Now().Format("%Y-%m-%d %H:%M:%S"));
        update.ExecuteUpdate();
        std::lock_guard<std::mutex> memory(m_memoryLock);
        KnownRule& known = m_rules[handle.Lower()];
        known.handle = handle;
        known.rule = rule;
        if (!name.empty()) {
            known.name = CutName(name);
            m_notedNames.erase(handle.Lower());
        }
        return 0;
    });
    if (result == 0)
        wxLogMessage("recording rule for %s set to %s", handle, storage::ContactRuleText(rule));
    return result;
}

int QMXDB::DeleteContactRule(const wxString& handle)
{
    const int result = Locked([&] {
        wxSQLite3Statement remove = m_db.PrepareStatement("DELETE FROM contact_rules WHERE handle=? COLLATE NOCASE;");
        remove.Bind(1, handle);
        remove.ExecuteUpdate();
        std::lock_guard<std::mutex> memory(m_memoryLock);
        m_rules.erase(handle.Lower());
        m_notedNames.erase(handle.Lower());
        return 0;
    });
    if (result == 0)
        wxLogMessage("recording rule for %s removed", handle);
    return result;
}

int QMXDB::ListContactRules(std::vector<ContactRuleRow>& rules)
{
    rules.clear();
    return Locked([&] {
        // The list shows the names noted while the library was busy; one
        // that cannot be written now does not keep the rules from the list.
        try {
            WriteNotedNames();
        } catch (const wxSQLite3Exception& e) {
            wxLogWarning("SQL exception %s", e.GetMessage());
        }
        wxSQLite3ResultSet rows = m_db.ExecuteQuery(
            "SELECT handle, rule, name, set_at FROM contact_rules ORDER BY name COLLATE NOCASE, handle;");
        while (rows.NextRow())
            rules.push_back(ReadRuleRow(rows));
        return 0;
    });
}

std::vector<ContactRuleRow> QMXDB::KnownContactRules() const
{
    std::lock_guard<std::mutex> memory(m_memoryLock);
    std::vector<ContactRuleRow> rules;
    for (const auto& [lower, known] : m_rules)
        rules.push_back({known.handle, known.rule, known.name, wxString()});
    return rules;
}

bool QMXDB::HasContactRules()
{
    std::lock_guard<std::mutex> memory(m_memoryLock);
    return !m_rules.empty();
}

// A contact without a rule has no row to keep the name on; a known name
// changes nothing.
int QMXDB::NoteContactName(const wxString& handle, const wxString& name)
{
    if (name.empty())
        return 0;
    {
        std::lock_guard<std::mutex> memory(m_memoryLock);
        const auto known = m_rules.find(handle.Lower());
        if (known == m_rules.end() || known->second.name == CutName(name))
            return 0;
        known->second.name = CutName(name);
        m_notedNames[handle.Lower()] = CutName(name);
    }
    const int result = TryLocked([&] {
        WriteNotedNames();
        return 0;
    });
    if (result == kLibraryBusy)
        wxLogDebug("the library is busy: the name of %s is written later", handle);
    return result == kLibraryBusy ? 0 : result;
}

// Each name written leaves the waiting ones, unless a newer one was noted
// meanwhile.
void QMXDB::WriteNotedNames()
{
    std::map<wxString, wxString> names;
    {
        std::lock_guard<std::mutex> memory(m_memoryLock);
        names = m_notedNames;
    }
    for (const auto& [handle, name] : names) {
        wxSQLite3Statement update =
            m_db.PrepareStatement("UPDATE contact_rules SET name=? WHERE handle=? COLLATE NOCASE AND name<>?;");
        update.Bind(1, name);
        update.Bind(2, handle);
        update.Bind(3, name);
        update.ExecuteUpdate();
        std::lock_guard<std::mutex> memory(m_memoryLock);
        const auto waiting = m_notedNames.find(handle);
        if (waiting != m_notedNames.end() && waiting->second == name)
            m_notedNames.erase(waiting);
    }
}

// A table that cannot be read holds no rule the program could apply: every
// call then follows auto_record. A row whose rule text is not one of ours
// (written by hand) asks.
void QMXDB::LoadContactRules()
{
    std::map<wxString, KnownRule> rules;
    try {
        wxSQLite3ResultSet rows = m_db.ExecuteQuery("SELECT handle, rule, name, set_at FROM contact_rules;");
        while (rows.NextRow()) {
            const ContactRuleRow row = ReadRuleRow(rows);
            rules[row.handle.Lower()] = KnownRule{row.handle, row.rule, row.name};
        }
    } catch (const wxSQLite3Exception& e) {
        wxLogWarning("SQL exception %s", e.GetMessage());
        rules.clear();
    }
    std::lock_guard<std::mutex> memory(m_memoryLock);
    m_rules = std::move(rules);
    m_notedNames.clear();
}

void QMXDB::SetPendingPartner(const wxString& handle, const wxString& name)
{
    std::lock_guard<std::mutex> memory(m_memoryLock);
    m_pendingPartner = {handle.Clone(), CutName(name).Clone()};
}

int QMXDB::GetRecordPartner(long id, RecordPartner& partner)
{
    return Locked([&] {
        wxSQLite3Statement query =
            m_db.PrepareStatement("SELECT handle, name FROM record_partners WHERE record_id=?;");
        storage::BindId(query, 1, id);
        wxSQLite3ResultSet row = query.ExecuteQuery();
        if (!row.NextRow())
            return -1;
        partner.handle = row.GetAsString(0);
        partner.name = row.GetAsString(1);
        return 0;
    });
}

// Under m_lock, right after the record's row went in.
void QMXDB::StorePendingPartner()
{
    RecordPartner partner;
    {
        std::lock_guard<std::mutex> memory(m_memoryLock);
        std::swap(partner, m_pendingPartner);
    }
    StorePartner(partner);
}

// The record stands without its partner when that cannot be stored (logged
// only): the row matters more than the offer of a rule for it.
void QMXDB::StorePartner(const RecordPartner& partner)
{
    if (partner.handle.empty())
        return;
    try {
        wxSQLite3Statement insert = m_db.PrepareStatement(
            "INSERT OR REPLACE INTO record_partners(record_id, handle, name) VALUES(?, ?, ?);");
        insert.Bind(1, m_db.GetLastRowId());
        insert.Bind(2, partner.handle);
        insert.Bind(3, partner.name);
        insert.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        wxLogWarning("SQL exception %s", e.GetMessage());
    }
}
