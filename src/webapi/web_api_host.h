#pragma once
// What the local web API's handlers use of the rest of the program, handed
// in by the application (and by the tests). Every member is called on the
// server thread and must be safe there.
#include <functional>

#include <wx/string.h>

#include "app/call_source.h"

class MP3Converter;
namespace transcription {
class TranscriptionQueue;
}
class QMXDB;
class QMXUploader;

struct WebApiHost {
    QMXDB* db = nullptr;                 // required
    MP3Converter* converter = nullptr;   // none: conversions are refused
    QMXUploader* uploader = nullptr;     // none: uploads and association are refused
    // None: no speech model is installed; transcripts are not made.
    transcription::TranscriptionQueue* transcription = nullptr;
    std::function<bool()> skypeConnected;
    // Where calls are recorded from now (unset: Skype when connected).
    std::function<CallSource()> callSource;
    // Skype was not found at the start (and has not attached since).
    std::function<bool()> skypeMissing;
    std::function<bool()> recording;
    // The recorder's statistics members ("'du':.., 'cl':.., ...").
    std::function<wxString()> statistics;
    // Asks Skype to call its test service: 0, or -1.
    std::function<int()> sendTestCall;
    // Opens a file or folder with the desktop: 0, or -1 (the opener reports
    // its own failure to the user).
    std::function<int(const wxString& target)> openWithDesktop;
    // Shows a file selected in a file manager window: 0, or -1.
    std::function<int(const wxString& file)> showInFolder;
    // The update check: 1 and the new version with its description's
    // address, 0 when this version is the latest, -2 when the service
    // cannot be reached, another negative value on other failures.
    std::function<int(wxString& version, wxString& readMore)> checkForUpdates;
    // The log file's full path.
    std::function<wxString()> logFilePath;
};
