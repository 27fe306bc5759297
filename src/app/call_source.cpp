/*
 * Turns two availability flags into one call source, and a source into its display text or its
 * short key.
 */
#include "app/call_source.h"

namespace callsource {

CallSource Current(bool skypeConnected, bool soundServerAnswers)
{
    // Tested first, so Skype wins when both are available.
    if (skypeConnected)
        return CallSource::Skype;
    return soundServerAnswers ? CallSource::SoundServer : CallSource::None;
}

wxString StateText(CallSource source)
{
    switch (source) {
    case CallSource::Skype: return "Ready to record Skype calls";
    case CallSource::SoundServer: return "Ready to record calls from the sound server";
    // Leaves the switch for the return below, which serves as the fallback.
    case CallSource::None: break;
    }
    return "Waiting for Skype connection...";
}

wxString Key(CallSource source)
{
    switch (source) {
    case CallSource::Skype: return "skype";
    case CallSource::SoundServer: return "sound server";
    case CallSource::None: break;
    }
    return wxString();
}

}  // namespace callsource
