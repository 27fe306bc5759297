/*
 * Answers the Skype link's requests by passing them on: pages go to the HTML window, settings to
 * QMXSettings, contact rules to the database and questions about the other call source to the
 * hooks. The database and the hooks arrive through setters after construction, so the methods
 * using them first test whether they are set.
 */
#include "program/app_skype_host.h"

#include <wx/log.h>

#include "app/app_commands.h"
#include "app/links.h"
#include "app/notifications.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "ui/html_pages.h"
#include "ui/html_win.h"

void AppSkypeHost::ShowPage(SkypePage page, const wxString& skypeVersion)
{
    HtmlPage html;
    switch (page) {
    case SkypePage::InstallSkype: html = htmlpages::InstallSkype(); break;
    case SkypePage::UpdateSkype: html = htmlpages::UpdateSkype(skypeVersion); break;
    case SkypePage::AccessDenied: html = htmlpages::AttachSkype(); break;
    }
    HtmlWinHost host;
    host.logo = m_logo;
    host.icon = m_icon;
    host.openLink = [](const wxString& url) { OpenLink(url); };
    ShowHtmlPage(html, host);
}

// The connection flag is ignored; whichever redraw runs gets no state from here.
void AppSkypeHost::RedrawTrayIcon(bool)
{
    if (m_sourceHooks.sourceChanged)
        m_sourceHooks.sourceChanged();
    else
        notify::Get()->UpdateStatusIcon();
}

bool AppSkypeHost::RunWithoutSkype()
{
    // An unset hook answers false; calling an empty std::function would throw.
    return m_sourceHooks.runWithoutSkype && m_sourceHooks.runWithoutSkype();
}

bool AppSkypeHost::RecordsWithoutSkype() const
{
    return m_sourceHooks.soundServerReady && m_sourceHooks.soundServerReady();
}

void AppSkypeHost::ExitProgram()
{
    m_exitProgram();
}

int AppSkypeHost::HttpPort() const
{
    return QMXSettings::Get()->GetHttpPort();
}

void AppSkypeHost::SetSpeakerMute(int value)
{
    QMXSettings::Get()->SetSpeakerMute(value);
}

bool AppSkypeHost::AutoRecord() const
{
    return QMXSettings::Get()->GetAutoRecord();
}

bool AppSkypeHost::ShowToolbar() const
{
    return QMXSettings::Get()->GetShowToolbar();
}

std::vector<ContactRuleRow> AppSkypeHost::ContactRules()
{
    return m_db ? m_db->KnownContactRules() : std::vector<ContactRuleRow>();
}

bool AppSkypeHost::HasContactRules()
{
    return m_db && m_db->HasContactRules();
}

void AppSkypeHost::NoteContact(const wxString& handle, const wxString& name)
{
    if (m_db && !handle.empty())
        m_db->NoteContactName(handle, name);
}

void AppSkypeHost::NoteRecordedPartner(const wxString& handle, const wxString& name)
{
    // Unlike in NoteContact, an empty handle is passed on here.
    if (m_db)
        m_db->SetPendingPartner(handle, name);
}

void AppSkypeHost::SetRuleFromPrompt(const wxString& rule, const wxString& handle, const wxString& name)
{
    ContactRule parsed = ContactRule::Ask;
    // The order matters: parsed is stored only after parsing has filled it, and a failure at any
    // step returns before a recording can start.
    if (!m_db || !storage::ParseContactRule(rule, parsed) || m_db->SetContactRule(handle, parsed, name) < 0) {
        wxLogError("the recording rule %s for %s could not be stored", rule, handle);
        return;
    }
    // With "never", for example, the rule is stored and nothing is posted.
    if (parsed == ContactRule::Always)
        appcmd::Post(CMD_START_RECORDING);
}
