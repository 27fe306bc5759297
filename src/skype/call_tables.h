#pragma once
// The call tracker's books: the calls it follows, and the display names
// it has learnt for the recording's title. Plain containers; the tracker uses
// them on the GUI thread only.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include <wx/string.h>

// Call ids in the order they were added, each held at most once. The first
// one is the call whose audio is hooked to the recorder.
class ActiveCallList {
public:
    bool Contains(const wxString& id) const { return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end(); }
    // False when the id was there already (nothing changes then).
    bool Add(const wxString& id)
    {
        if (Contains(id))
            return false;
        m_ids.push_back(id);
        return true;
    }
    void Remove(const wxString& id) { m_ids.erase(std::remove(m_ids.begin(), m_ids.end(), id), m_ids.end()); }
    void Clear() { m_ids.clear(); }
    bool Empty() const { return m_ids.empty(); }
    // The first id, or empty when there is none.
    wxString First() const { return m_ids.empty() ? wxString() : m_ids.front(); }
    const std::vector<wxString>& Ids() const { return m_ids; }

private:
    std::vector<wxString> m_ids;
};

// Display names keyed by call id or by conference participant index, kept in
// the order the keys were first seen: the call's own entry comes before its
// participants, and a conference's description lists them in that order.
// Reading a key that is absent adds it with an empty name.
class CallNameTable {
public:
    using Entry = std::pair<wxString, wxString>;  // key, display name

    wxString& operator[](const wxString& key)
    {
        for (Entry& entry : m_entries) {
            if (entry.first == key)
                return entry.second;
        }
        m_entries.emplace_back(key, wxString());
        return m_entries.back().second;
    }
    void Remove(const wxString& key)
    {
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [&key](const Entry& entry) { return entry.first == key; }),
                        m_entries.end());
    }
    void Clear() { m_entries.clear(); }
    size_t Size() const { return m_entries.size(); }
    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// The Skype handles of each followed call's contacts: the partner (from the
// PARTNER_HANDLE reply) and the conference participants (from their
// CONF_PARTICIPANT replies). The recording rules are looked up by them.
class CallContactBook {
public:
    void SetPartner(const wxString& callId, const wxString& handle) { m_calls[callId].partner = handle; }
    void AddParticipant(const wxString& callId, const wxString& handle)
    {
        std::vector<wxString>& others = m_calls[callId].participants;
        if (std::find(others.begin(), others.end(), handle) == others.end())
            others.push_back(handle);
    }
    // Empty while Skype has not said.
    wxString Partner(const wxString& callId) const
    {
        const auto found = m_calls.find(callId);
        return found == m_calls.end() ? wxString() : found->second.partner;
    }
    // The partner (when known), then the participants.
    std::vector<wxString> Handles(const wxString& callId) const
    {
        std::vector<wxString> handles;
        const auto found = m_calls.find(callId);
        if (found == m_calls.end())
            return handles;
        if (!found->second.partner.empty())
            handles.push_back(found->second.partner);
        for (const wxString& handle : found->second.participants)
            if (handle != found->second.partner)
                handles.push_back(handle);
        return handles;
    }
    void Remove(const wxString& callId) { m_calls.erase(callId); }
    void Clear() { m_calls.clear(); }

private:
    struct Contacts {
        wxString partner;
        std::vector<wxString> participants;
    };
    std::map<wxString, Contacts> m_calls;
};
