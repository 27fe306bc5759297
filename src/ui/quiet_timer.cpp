/*
 * Drives the callback from one GLib timeout source at a time: starting again removes the old
 * source before adding its replacement.
 */
#include "ui/quiet_timer.h"

#include <glib.h>

void QuietTimer::Start(int periodMs)
{
    Stop();
    m_source = g_timeout_add(guint(periodMs), reinterpret_cast<GSourceFunc>(&QuietTimer::OnTick), this);
}

void QuietTimer::Stop()
{
    if (m_source != 0)
        g_source_remove(m_source);
    m_source = 0;
}

int QuietTimer::OnTick(void* self)
{
    static_cast<QuietTimer*>(self)->m_tick();
    return G_SOURCE_CONTINUE;
}
