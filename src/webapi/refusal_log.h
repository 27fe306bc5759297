#pragma once
// Why requests were refused, written to the log without a flood: any web
// page the user visits can send thousands of refused requests a second. The
// first refusal of a kind is logged as it comes; later ones of that kind
// within a second are counted, and once the second is over one line stands
// for them: the last one's text and how many it sums up.
//
// Threads: the server thread only (each server has its own).
#include <chrono>
#include <map>
#include <string>

#include <wx/string.h>

namespace webapi {

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    // kind: the fixed part of the line ("invalid access key"); text: the
    // whole line.
    void Refused(const std::string& kind, const wxString& text, Clock::time_point now = Clock::now());
    // Writes the lines of the kinds whose second is over.
    void Flush(Clock::time_point now = Clock::now());

private:
    struct Kind {
        Clock::time_point logged;
        unsigned counted = 0;  // refusals since the last line
        wxString last;
    };
    void Summarise(Kind& kind, Clock::time_point now);

    std::map<std::string, Kind> m_kinds;
};

}  // namespace webapi
