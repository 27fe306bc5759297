#include "program/app_skype_host.h"

#include "app/links.h"
#include "app/notifications.h"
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

void AppSkypeHost::RedrawTrayIcon(bool)
{
    notify::Get()->UpdateStatusIcon();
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
