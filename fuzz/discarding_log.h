#pragma once
// A log target for the fuzz targets: it formats every line (so faults in the
// formatting show) and drops it.
#include <cstddef>

#include <wx/log.h>

class DiscardingLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        volatile size_t length = msg.length();
        (void)length;
    }
};
