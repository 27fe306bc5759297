// How long QMXDB waits on a database file that another process holds
// locked: its usual callers (the HTTP server thread, the conversion and
// upload workers, the settings) wait up to a minute, as before; the
// operations that must not hold up the GUI thread during a call wait only
// a moment and report the library busy (QMXDB::TryLocked).
#include "storage/database.h"

#include <sqlite3.h>

namespace {

// wxSQLite3's own default, which every connection starts with.
constexpr int kUsualWaitMs = 60000;
// Long enough for another program's short write to end, short enough not
// to be felt on the GUI thread.
constexpr int kMomentMs = 100;

}  // namespace

void QMXDB::WaitOnFile(bool wait)
{
    if (m_db.IsOpen())
        m_db.SetBusyTimeout(wait ? kUsualWaitMs : kMomentMs);
}

bool QMXDB::IsBusy(const wxSQLite3Exception& e)
{
    return e.GetErrorCode() == SQLITE_BUSY || e.GetErrorCode() == SQLITE_LOCKED;
}
