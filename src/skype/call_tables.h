#pragma once
// The call tracker's two books: the calls it follows, and the display names
// it has learnt for the recording's title. Plain containers; the tracker uses
// them on the GUI thread only.
#include <algorithm>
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
