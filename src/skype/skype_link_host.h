#pragma once
// What the application provides to the Skype link: the desktop's pages and
// tray icon, and the settings the link and its call tracker use. The Skype
// link calls them on the GUI thread only.
#include <optional>
#include <vector>

#include <wx/string.h>

#include "storage/contact_rules.h"

// The message pages the Skype link shows.
enum class SkypePage {
    InstallSkype,  // Skype was not found on this machine
    UpdateSkype,   // Skype is older than 3.2; the page names its version
    AccessDenied,  // the user refused the program access to Skype
};

class SkypeLinkUi {
public:
    virtual ~SkypeLinkUi() = default;
    // Shows the page modally and returns once the user has closed it.
    // skypeVersion is the version text Skype reported, as received (only the
    // update page uses it; it comes from outside and must be escaped as HTML).
    virtual void ShowPage(SkypePage page, const wxString& skypeVersion) = 0;
    // The tray icon redraws itself for the connection state.
    virtual void RedrawTrayIcon(bool connected) = 0;
    // Ends the program through the toolkit's exit request.
    virtual void ExitProgram() = 0;
    // Skype is not installed: true when the program runs on without it
    // (calls are recorded from another source; the link keeps looking for
    // Skype), false when the install page is shown and the start ends.
    virtual bool RunWithoutSkype() { return false; }
    // Calls are recorded from another source while Skype is not attached,
    // so a recording the user starts then is not a failed Skype recording.
    virtual bool RecordsWithoutSkype() const { return false; }
};

class SkypeLinkSettings {
public:
    virtual ~SkypeLinkSettings() = default;
    // The local HTTP server's port (the test link of the ready status).
    virtual int HttpPort() const = 0;
    // speaker_mute, set once on the first run from Skype's version.
    virtual void SetSpeakerMute(int value) = 0;
    // auto_record: a call in progress is recorded at once; when off the user
    // is offered the recording. Read at every call, so a change applies to
    // the next call.
    virtual bool AutoRecord() const = 0;
    // show_toolbar: a ringing call and a recording the user starts bring the
    // recording toolbar to the front.
    virtual bool ShowToolbar() const = 0;

    // The recording rules per contact. Taken when a call is decided and
    // when a recording starts, so a rule set during a call applies to the
    // next one. The defaults hold no rule.
    //
    // Whether any contact has a rule (when none, no call waits for its
    // partner's handle before it is recorded or offered).
    virtual bool HasContactRules() { return false; }
    // Every contact's rule, by handle (a contact without one follows
    // auto_record).
    virtual std::vector<ContactRuleRow> ContactRules() { return {}; }
    // A contact was seen in a call under this display name.
    virtual void NoteContact(const wxString&, const wxString&) {}
    // The recording being saved is of a call with this partner (an empty
    // handle: none known, e.g. a recording without a call).
    virtual void NoteRecordedPartner(const wxString&, const wxString&) {}
};
