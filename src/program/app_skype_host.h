#pragma once
// What the Skype link asks of the application: its pages, the tray icon, the
// program's end and the settings it reads. Built from values the application
// hands in. GUI thread.
#include <functional>

#include <wx/icon.h>
#include <wx/image.h>

#include "skype/skype_link_host.h"

class QMXDB;

class AppSkypeHost : public SkypeLinkUi, public SkypeLinkSettings {
public:
    // logo and icon: the pages' logo and window icon; exitProgram ends the
    // program through the toolkit's exit request.
    AppSkypeHost(const wxImage& logo, const wxIcon& icon, std::function<void()> exitProgram)
        : m_logo(logo),
          m_icon(icon),
          m_exitProgram(std::move(exitProgram))
    {
    }

    void ShowPage(SkypePage page, const wxString& skypeVersion) override;
    void RedrawTrayIcon(bool connected) override;
    void ExitProgram() override;
    bool RunWithoutSkype() override;
    bool RecordsWithoutSkype() const override;

    // The other call source: runWithoutSkype decides (and prepares) a run
    // without Skype; soundServerReady says whether calls are recorded from
    // the sound server now; sourceChanged redraws what names the source
    // (called instead of the tray's redraw when set).
    struct CallSourceHooks {
        std::function<bool()> runWithoutSkype;
        std::function<bool()> soundServerReady;
        std::function<void()> sourceChanged;
    };
    void SetCallSourceHooks(CallSourceHooks hooks) { m_sourceHooks = std::move(hooks); }

    int HttpPort() const override;
    void SetSpeakerMute(int value) override;
    bool AutoRecord() const override;
    bool ShowToolbar() const override;

    // The rules per contact live in the database; without one there are
    // none. db must outlive this host.
    void SetDatabase(QMXDB* db) { m_db = db; }
    bool HasContactRules() override;
    std::vector<ContactRuleRow> ContactRules() override;
    void NoteContact(const wxString& handle, const wxString& name) override;
    void NoteRecordedPartner(const wxString& handle, const wxString& name) override;
    // A link of the record prompt: stores the rule; "always" records the
    // call in progress too (the user has just said yes to it).
    void SetRuleFromPrompt(const wxString& rule, const wxString& handle, const wxString& name);

private:
    QMXDB* m_db = nullptr;
    wxImage m_logo;
    wxIcon m_icon;
    std::function<void()> m_exitProgram;
    CallSourceHooks m_sourceHooks;
};
