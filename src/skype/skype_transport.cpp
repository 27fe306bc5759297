/*
 * Turns what a transport reports into posted application commands and log entries, so the calling
 * thread does no further work on them. The one state kept here is the refusal flag.
 */
#include "skype/skype_transport.h"

#include <wx/log.h>

#include "app/app_commands.h"

wxDEFINE_EVENT(SKYPE_SEND_FAILED, wxThreadEvent);
wxDEFINE_EVENT(SKYPE_LEFT_BUS, wxThreadEvent);

std::atomic<bool>& ProcessRefusalShown()
{
    static std::atomic<bool> shown{false};
    return shown;
}

void ReportAttachStatus(unsigned status, std::atomic<bool>& refusalShown)
{
    switch (status) {
    case kAttachSuccess:
        appcmd::Post(CMD_SKYPE_ATTACHED);
        break;
    case kAttachPendingAuthorization:
        wxLogDebug("pending authorization");
        break;
    case kAttachRefused:
        // The exchange reads and sets the flag in one step, so of two threads reporting a refusal
        // together just one posts it.
        if (!refusalShown.exchange(true)) {
            wxLogError("Skype API access denied");
            appcmd::Post(CMD_SKYPE_REFUSED);
        }
        break;
    case kAttachNotAvailable:
        wxLogDebug("Skype API not yet available");
        break;
    case kAttachApiAvailable:
        appcmd::Post(CMD_SKYPE_AVAILABLE);
        break;
    default:
        wxLogError("unkwown event from Skype");
        break;
    }
}

void ReportSkypeMessage(const std::string& utf8)
{
    // Bytes that are not valid UTF-8 convert to an empty string, which is still posted.
    const wxString text = wxString::FromUTF8(utf8.data(), utf8.size());
    appcmd::Post(CMD_SKYPE_NOTIFICATION, text);
    wxLogDebug("%s", text);
}
