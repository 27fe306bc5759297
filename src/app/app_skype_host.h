#pragma once
// What the Skype link asks of the application: its pages, the tray icon, the
// program's end and the settings it reads. GUI thread.
#include "skype/skype_link_host.h"

class QMXAppMain;

class AppSkypeHost : public SkypeLinkUi, public SkypeLinkSettings {
public:
    explicit AppSkypeHost(QMXAppMain& app) : m_app(app) {}

    void ShowPage(SkypePage page, const wxString& skypeVersion) override;
    void RedrawTrayIcon(bool connected) override;
    void ExitProgram() override;

    int HttpPort() const override;
    void SetSpeakerMute(int value) override;
    bool AutoRecord() const override;
    bool ShowToolbar() const override;

private:
    QMXAppMain& m_app;
};
