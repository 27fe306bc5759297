/*
 * Builds and runs the modal configuration dialog, one notebook page per group of settings. Apart
 * from the account fields, the setting controls write to the shared QMXSettings object the moment
 * they change, so OK and Apply just save it, while Cancel and closing load it again. Contact
 * rules, the update check and the account association go through callbacks of the host, which may
 * be unset. The update check and the association run as jobs of m_network; the dialog's buttons
 * are held meanwhile, and a result lambda then updates the controls.
 */
#include "ui/settings_dlg.h"

#include <ctime>
#include <memory>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/combobox.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/regex.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "app/app_commands.h"
#include "app/notifications.h"
#include "app/product.h"
#include "platform/file_url.h"
#include "recording/recording_name.h"
#include "service/sha1.h"
#include "storage/settings.h"
#include "ui/dir_dialog.h"

namespace {

constexpr int kBorder = 5;
const wxSize kFolderFieldSize(250, 23);
const wxSize kAccountFieldSize(150, 23);
const wxSize kSpinSize(50, 23);
const wxSize kApplicationNamesSize(250, 60);
const wxSize kRulesListSize(500, 150);
const int kRuleColumnWidth = 120;  // at least; wider when a text needs it

// The rules as the list and the chooser name them, in the chooser's order.
const struct {
    ContactRule rule;
    const char* label;
} kRuleLabels[] = {
    {ContactRule::Always, "always record"},
    {ContactRule::Never, "never record"},
    {ContactRule::Ask, "ask"},
};

// A rule without an entry in the table gives an empty text, so its list row can still be filled.
const char* RuleLabel(ContactRule rule)
{
    for (const auto& entry : kRuleLabels)
        if (entry.rule == rule)
            return entry.label;
    return "";
}

const char* const kNoRules = "No contact has a recording rule yet. Set one with \"always record\" or \"never "
                            "record\" in the prompt to record a call, or from a recording in the library.";
const char* const kRulesUnread = "The recording rules could not be read.";

// The handle stands alone when there is no name; a row with the name Office and the handle office1
// reads "Office (office1)".
wxString ContactTitle(const ContactRuleRow& row)
{
    return row.name.empty() ? row.handle : row.name + " (" + row.handle + ")";
}

const char* const kChannels[] = {"1 - Mono", "2 - Stereo"};
const char* const kSamplingRates[] = {"8000", "16000", "24000", "44100", "48000"};
const char* const kBitRates[] = {"32", "40", "48", "56", "64", "80", "96", "112", "128", "144", "160", "192", "224", "256"};

// A user name the service can know: something, an at sign, a domain.
const char* const kEmailPattern = "([^@]+)@([[:alnum:].-_].)+([[:alnum:]]+)";

QMXSettingsDlg* openDialog = nullptr;  // the one ShowOrRaise runs; GUI thread only

// N is deduced from the array, so an entry added to one of the tables above reaches its combo box
// without a count to keep in step.
template <size_t N>
wxArrayString Entries(const char* const (&texts)[N])
{
    wxArrayString entries;
    for (const char* text : texts)
        entries.Add(text);
    return entries;
}

// A size from the layout is a least size: the theme and the font may need
// more.
void AtLeast(wxWindow* control, const wxSize& size)
{
    wxSize least = control->GetBestSize();
    // Each dimension grows on its own: a best size of 180x34 against a wanted 250x23 gives 250x34.
    least.IncTo(size);
    control->SetMinSize(least);
}

// Room for every tab side by side, so none hides behind the scroll arrows:
// each label with the theme's padding, taken as a few lines of the font.
int TabsWidth(wxNotebook& notebook)
{
    int width = 0;
    for (size_t i = 0; i < notebook.GetPageCount(); ++i)
        width += notebook.GetTextExtent(notebook.GetPageText(i)).x + 3 * notebook.GetCharHeight();
    return width;
}

// The user can pick an entry but not type one, so the handlers can work from the selection's index
// or text. Choosing the entry shown at first is left to the caller.
wxComboBox* ReadOnlyCombo(wxWindow* parent, int id, const wxArrayString& entries)
{
    return new wxComboBox(parent, id, wxString(), wxDefaultPosition, wxDefaultSize, entries, wxCB_READONLY);
}

// A check box showing value whose changes go to store at once.
wxCheckBox* AddCheckBox(wxWindow* page, wxSizer* box, int id, const wxString& label, bool value,
                        std::function<void(bool)> store, int indent = 0)
{
    auto* check = new wxCheckBox(page, id, label);
    check->SetValue(value);
    // SetValue sends no event, so showing the initial value does not store it again. The lambda
    // owns store, which therefore lives as long as the binding does.
    check->Bind(wxEVT_CHECKBOX, [store = std::move(store)](wxCommandEvent& event) { store(event.IsChecked()); });
    // An indented box needs a row of its own, because the spacer has to stand beside it and not
    // above it.
    if (indent > 0) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->AddSpacer(indent);
        row->Add(check, 0, wxALL, kBorder);
        box->Add(row);
    } else {
        box->Add(check, 0, wxALL, kBorder);
    }
    return check;
}

// Leaving the dialog with anything but OK gives back start, which OnChooseFolder recognises as no
// change.
wxString ChooseWithDirDialog(wxWindow* parent, const wxString& prompt, const wxString& start, const wxIcon& icon)
{
    QMXDirDialog chooser(parent, start, prompt, icon);
    return chooser.ShowModal() == wxID_OK ? chooser.GetPath() : start;
}

// Errors are posted as a red popup message, so no second modal window opens on top of this dialog.
void ShowError(const wxString& text)
{
    appcmd::Post(CMD_SHOW_MESSAGE, "<font color='#ff0000'><b>Error:</b> " + text + "</font>");
}

}  // namespace

// The order of the steps matters. The pages come first because the notebook's width is measured
// from their titles, the fit comes once every control is in place, and the handlers are bound
// last, so that selecting the start page does not run OnPageChanged.
QMXSettingsDlg::QMXSettingsDlg(SettingsDlgHost host, int page)
    : wxDialog(nullptr, wxID_ANY, "Tarnel Configuration", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX, product::kAppName),
      m_host(std::move(host))
{
    if (m_host.icon.IsOk())
        SetIcon(m_host.icon);
    // A host can bring its own folder chooser. The default is filled in here so that
    // OnChooseFolder can call it without a check, and it captures a copy of the icon instead of
    // the dialog.
    if (!m_host.chooseFolder)
        m_host.chooseFolder = [icon = m_host.icon](wxWindow* parent, const wxString& prompt, const wxString& start) {
            return ChooseWithDirDialog(parent, prompt, start, icon);
        };

    auto* panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNB_TOP);
    BuildGeneralPage();
    BuildUpdatePage();
    BuildRecordingPage();
    BuildAssociationPage();
    BuildAdvancedPage();
    BuildContactsPage();
    // The -1 leaves the height to the sizer; only the width is forced.
    m_notebook->SetMinSize(wxSize(TabsWidth(*m_notebook), -1));
    box->Add(m_notebook, 1, wxEXPAND | wxALL, kBorder);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_apply = new wxButton(panel, wxID_APPLY, "Apply");
    auto* cancel = new wxButton(panel, wxID_CANCEL, "Cancel");
    auto* ok = new wxButton(panel, wxID_OK, "OK");
    buttons->Add(m_apply, 0, wxALL, kBorder);
    buttons->AddSpacer(30);
    buttons->AddStretchSpacer();
    buttons->Add(cancel, 0, wxALL, kBorder);
    buttons->Add(ok, 0, wxALL, kBorder);
    box->Add(buttons, 0, wxEXPAND);
    box->AddSpacer(kBorder);
    m_statusBar = new wxStatusBar(panel, wxID_ANY, wxSTB_SIZEGRIP, "statusBar");
    box->Add(m_statusBar, 0, wxEXPAND);
    panel->SetSizer(box);

    auto* whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(panel, 1, wxEXPAND);
    // Besides laying out the dialog, this makes the fitted size its least size.
    SetSizerAndFit(whole);
    ok->SetDefault();
    // After the fit, which reserved room for the empty-list text as well.
    ShowContactRules();
    m_statusBar->SetStatusText(ConnectionText());

    // A page outside the range opens the General page: -1 and kPageCount both end there. m_page is
    // set by hand because no change handler is bound yet, and OnPageChanged needs it as the
    // previous page.
    m_page = page >= 0 && page < kPageCount ? page : kGeneralPage;
    m_notebook->SetSelection(m_page);
    // OnPageChanged turns Apply off for this page, but it does not run for the page the dialog
    // starts on.
    if (m_page == kAssociationPage)
        m_apply->Disable();
    m_notebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &QMXSettingsDlg::OnPageChanged, this);
    Bind(wxEVT_BUTTON, &QMXSettingsDlg::OnApply, this, wxID_APPLY);
    Bind(wxEVT_BUTTON, &QMXSettingsDlg::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &QMXSettingsDlg::OnCancel, this, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &QMXSettingsDlg::OnClose, this);
    CentreOnScreen();
}

QMXSettingsDlg::~QMXSettingsDlg()
{
    if (m_busyCursor)
        wxEndBusyCursor();  // the update check's, when the exit sequence ended the dialog
}

// The dialog lives on this function's stack while ShowModal runs a nested event loop. A second
// call made from that loop finds openDialog set, brings the window to the front and returns
// wxID_NONE at once; its host and page are dropped.
int QMXSettingsDlg::ShowOrRaise(SettingsDlgHost host, int page)
{
    if (openDialog) {
        // A minimized window has to be restored first, or raising it would show nothing.
        openDialog->Iconize(false);
        openDialog->Raise();
        return wxID_NONE;
    }
    QMXSettingsDlg dialog(std::move(host), page);
    openDialog = &dialog;
    const int result = dialog.ShowModal();
    // Cleared before dialog goes out of scope, so that Current does not hand out a pointer to a
    // destroyed object.
    openDialog = nullptr;
    return result;
}

// Null when no dialog runs. The pointer is good only until the dialog ends, so callers should not
// keep it.
QMXSettingsDlg* QMXSettingsDlg::Current()
{
    return openDialog;
}

wxString QMXSettingsDlg::GetStatusText() const
{
    return m_statusBar->GetStatusText();
}

wxString QMXSettingsDlg::GetFolderText() const
{
    return m_folderField->GetValue();
}

wxString QMXSettingsDlg::ConnectionText() const
{
    // A host without the callback counts as not connected.
    return m_host.isConnected && m_host.isConnected() ? "Connected to Skype!" : "Waiting for Skype connection...";
}

// Hands the page's sizer back through box; the page owns it after SetSizer. The order in which the
// constructor builds the pages decides their index in the notebook, and that index is compared
// with constants such as kAssociationPage and kContactsPage, so the two orders must stay in step.
wxPanel* QMXSettingsDlg::AddPage(const wxString& title, wxSizer*& box)
{
    auto* page = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    box = new wxBoxSizer(wxVERTICAL);
    page->SetSizer(box);
    m_notebook->AddPage(page, title);
    return page;
}

// ---------------------------------------------------------------- pages

void QMXSettingsDlg::BuildGeneralPage()
{
    // The check box lambdas keep this bare pointer, so the settings object has to outlive the
    // dialog.
    QMXSettings* settings = QMXSettings::Get();
    wxSizer* box = nullptr;
    wxPanel* page = AddPage("General", box);

    box->Add(new wxStaticText(page, wxID_ANY, "Store recorded calls in:"), 0, wxALL, kBorder);
    auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
    // Read-only, so the path changes through the chooser button and not by typing.
    m_folderField = new wxTextCtrl(page, wxID_ANY, settings->GetRecordDir(), wxDefaultPosition, wxDefaultSize,
                                   wxTE_READONLY);
    AtLeast(m_folderField, kFolderFieldSize);
    folderRow->Add(m_folderField, 1, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    auto* choose = new wxButton(page, ID_CHOOSE_FOLDER, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    choose->Bind(wxEVT_BUTTON, &QMXSettingsDlg::OnChooseFolder, this);
    folderRow->Add(choose, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    box->Add(folderRow, 0, wxEXPAND);

    AddCheckBox(page, box, ID_AUTO_RECORD, "Automatically record Skype calls", settings->GetAutoRecord(),
                [settings](bool on) { settings->SetAutoRecord(on); });
    AddCheckBox(page, box, ID_DISABLE_NOTIFICATIONS, "Disable all notifications",
                settings->GetDisableNotifications(), [settings](bool on) { settings->SetDisableNotifications(on); });
    AddCheckBox(page, box, ID_RUN_AT_STARTUP, "Run at Startup", settings->GetRunAtStartup(),
                [settings](bool on) { settings->SetRunAtStartup(on); });
    AddCheckBox(page, box, ID_SHOW_TOOLBAR, "Show Toolbar when recording", settings->GetShowToolbar(),
                [settings](bool on) { settings->SetShowToolbar(on); });
    // The flag is stored first and the host is told right after, so logging need not wait for OK
    // or Apply.
    AddCheckBox(page, box, ID_LOGGING, "Enable logging", settings->GetLoggingStatus(), [this, settings](bool on) {
        settings->SetLoggingStatus(on);
        if (m_host.openLog)
            m_host.openLog(on);
    });
    box->Add(new wxHyperlinkCtrl(page, wxID_ANY, "(Open Log File)", FileUrl(m_host.logFilePath)), 0, wxALL, kBorder);
}

void QMXSettingsDlg::BuildUpdatePage()
{
    QMXSettings* settings = QMXSettings::Get();
    wxSizer* box = nullptr;
    wxPanel* page = AddPage("Update", box);
    const bool autoUpdate = settings->GetAutoUpdate();
    // This one goes through a method of the dialog instead of a plain setter, because the two
    // boxes below have to follow it.
    AddCheckBox(page, box, ID_AUTO_UPDATE, "Check for updates", autoUpdate, [this](bool on) { AutoUpdateChanged(on); });
    m_autoDownload = AddCheckBox(page, box, ID_AUTO_DOWNLOAD, "Download updates automatically",
                                 settings->GetAutoDownload(), [settings](bool on) { settings->SetAutoDownload(on); },
                                 10);
    // The label states the opposite of the stored value: a checked box means that autoInstall is
    // false. The value is therefore negated both when it is shown and when it is stored.
    m_askBeforeInstall = AddCheckBox(page, box, ID_ASK_BEFORE_INSTALL, "Ask before installing",
                                     !settings->GetAutoInstall(),
                                     [settings](bool on) { settings->SetAutoInstall(!on); }, 10);
    // AutoUpdateChanged keeps the same rule later on: the two options can be used only while the
    // check is on.
    m_autoDownload->Enable(autoUpdate);
    m_askBeforeInstall->Enable(autoUpdate);
    m_checkNow = new wxButton(page, ID_CHECK_NOW, "Check Now");
    m_checkNow->Bind(wxEVT_BUTTON, &QMXSettingsDlg::OnCheckNow, this);
    box->Add(m_checkNow, 0, wxALL, kBorder);
}

void QMXSettingsDlg::BuildRecordingPage()
{
    QMXSettings* settings = QMXSettings::Get();
    wxSizer* box = nullptr;
    wxPanel* page = AddPage("Recording", box);
    // Format 1 is wav and every other value shows as mp3; OnRecordFormat writes 1 or 2.
    const bool wav = settings->GetRecordFileFormat() == 1;
    // wxRB_GROUP starts a group that the next radio button joins, so the mp3 button has to be
    // created right after this one.
    m_wav = new wxRadioButton(page, ID_RECORD_WAV, "Record as wav (16 kHz, stereo)", wxDefaultPosition,
                              wxDefaultSize, wxRB_GROUP);
    m_mp3 = new wxRadioButton(page, ID_RECORD_MP3, "Record as mp3");
    m_wav->SetValue(wav);
    m_mp3->SetValue(!wav);
    m_wav->Bind(wxEVT_RADIOBUTTON, &QMXSettingsDlg::OnRecordFormat, this);
    m_mp3->Bind(wxEVT_RADIOBUTTON, &QMXSettingsDlg::OnRecordFormat, this);
    box->Add(m_wav, 0, wxALL, kBorder);
    box->Add(m_mp3, 0, wxALL, kBorder);
    box->Add(BuildMp3Block(page), 0, wxLEFT, 20);
    // This reaches the three combo boxes through their members, so it has to follow BuildMp3Block.
    EnableMp3Choices(!wav);

    auto* transcription = new wxBoxSizer(wxHORIZONTAL);
    auto* button = new wxButton(page, ID_TRANSCRIPTION, "Transcription Settings");
    button->Bind(wxEVT_BUTTON, &QMXSettingsDlg::OnTranscription, this);
    transcription->Add(button, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    transcription->Add(new wxHyperlinkCtrl(page, wxID_ANY, "What is this?",
                                           product::ServiceBaseUrl()
                                               + "/blog/2008/08/recommended-settings-for-transcription/"),
                       0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    box->Add(transcription);

    const bool applications = settings->GetRecordApplications();
    // The lambda uses a label and a text field that are created further down. It runs only on a
    // click, when both exist; their initial state is set separately once they are built.
    AddCheckBox(page, box, ID_RECORD_APPS, "Record calls of other applications automatically", applications,
                [this, settings](bool on) {
                    settings->SetRecordApplications(on);
                    m_applicationNamesLabel->Enable(on);
                    m_applicationNames->Enable(on);
                });
    m_applicationNamesLabel =
        new wxStaticText(page, wxID_ANY, "Only these applications (one name per line; none: all)");
    box->Add(m_applicationNamesLabel, 0, wxLEFT | wxRIGHT, 20);
    m_applicationNames = new wxTextCtrl(page, ID_RECORD_APP_NAMES, settings->GetRecordApplicationNames(),
                                        wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    AtLeast(m_applicationNames, kApplicationNamesSize);
    // Each edit stores the whole text with its line breaks; nothing is split or checked here.
    m_applicationNames->Bind(wxEVT_TEXT, [this, settings](wxCommandEvent&) {
        settings->SetRecordApplicationNames(m_applicationNames->GetValue());
    });
    box->Add(m_applicationNames, 0, wxLEFT | wxRIGHT | wxBOTTOM, 20);
    m_applicationNamesLabel->Enable(applications);
    m_applicationNames->Enable(applications);

    AddCheckBox(page, box, ID_TRANSCRIBE, "Transcribe each recording on this computer (US English)",
                settings->GetTranscribe(), [settings](bool on) { settings->SetTranscribe(on); });
}

// Channels, sampling rate and bit rate of the MP3 files: label, choice, unit.
wxSizer* QMXSettingsDlg::BuildMp3Block(wxPanel* page)
{
    QMXSettings* settings = QMXSettings::Get();
    // The grid fills row by row in three columns, so each row must add exactly three cells. That
    // is why the channels row passes an empty unit.
    auto* grid = new wxFlexGridSizer(3, wxSize(kBorder, kBorder));
    auto addRow = [&](const wxString& label, wxComboBox* combo, const wxString& unit) {
        grid->Add(new wxStaticText(page, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, kBorder);
        grid->Add(combo, 0, wxEXPAND);
        grid->Add(new wxStaticText(page, wxID_ANY, unit), 0, wxALIGN_CENTER_VERTICAL);
    };
    m_channels = ReadOnlyCombo(page, ID_CHANNELS, Entries(kChannels));
    // A true mp3Mode means mono, the entry at index 0, and false means stereo at index 1. The
    // handler turns the index back by the same rule, so the order of kChannels must not change
    // alone.
    m_channels->SetSelection(settings->GetMp3Mode() ? 0 : 1);
    m_channels->Bind(wxEVT_COMBOBOX, [settings](wxCommandEvent& event) { settings->SetMp3Mode(event.GetSelection() == 0); });
    addRow("Channels: ", m_channels, wxString());

    // The combo boxes of numbers store the chosen entry's number.
    auto storeNumber = [settings](void (QMXSettings::*set)(int)) {
        // The returned handler outlives this function, so it takes the settings pointer and the
        // setter by value. Choosing "44100" calls the setter with 44100; a text that is not a
        // whole number changes nothing.
        return [settings, set](wxCommandEvent& event) {
            long number = 0;
            if (event.GetString().ToLong(&number))
                (settings->*set)(int(number));
        };
    };
    m_samplingRate = ReadOnlyCombo(page, ID_SAMPLING_RATE, Entries(kSamplingRates));
    SelectEntry(m_samplingRate, settings->GetMp3SamplingRate());
    m_samplingRate->Bind(wxEVT_COMBOBOX, storeNumber(&QMXSettings::SetMp3SamplingRate));
    addRow("Sampling Rate: ", m_samplingRate, "Hz");

    m_bitRate = ReadOnlyCombo(page, ID_BIT_RATE, Entries(kBitRates));
    SelectEntry(m_bitRate, settings->GetMp3Bitrate());
    m_bitRate->Bind(wxEVT_COMBOBOX, storeNumber(&QMXSettings::SetMp3Bitrate));
    addRow("Bit Rate: ", m_bitRate, "kbps");
    return grid;
}

void QMXSettingsDlg::BuildAssociationPage()
{
    QMXSettings* settings = QMXSettings::Get();
    wxSizer* box = nullptr;
    wxPanel* page = AddPage("Association", box);
    box->Add(new wxStaticText(page, wxID_ANY, "Registered Email id"), 0, wxLEFT | wxRIGHT | wxTOP, kBorder);
    m_email = new wxTextCtrl(page, ID_EMAIL, settings->GetUsername());
    AtLeast(m_email, kAccountFieldSize);
    box->Add(m_email, 0, wxALL, kBorder);
    box->Add(new wxStaticText(page, wxID_ANY, "Password"), 0, wxLEFT | wxRIGHT | wxTOP, kBorder);
    // The password field starts empty even when an account is associated, since what is stored is
    // a digest and not the password. Associating again therefore needs the password typed anew.
    m_password = new wxTextCtrl(page, ID_PASSWORD, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    AtLeast(m_password, kAccountFieldSize);
    box->Add(m_password, 0, wxALL, kBorder);
    // Both fields must exist before either handler is bound, because OnAccountText looks at both.
    m_email->Bind(wxEVT_TEXT, &QMXSettingsDlg::OnAccountText, this);
    m_password->Bind(wxEVT_TEXT, &QMXSettingsDlg::OnAccountText, this);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_associate = new wxButton(page, ID_ASSOCIATE, "Associate");
    // Stays off until OnAccountText finds both fields filled.
    m_associate->Disable();
    m_associate->Bind(wxEVT_BUTTON, &QMXSettingsDlg::OnAssociate, this);
    auto* disassociate = new wxButton(page, ID_DISASSOCIATE, "Disassociate");
    disassociate->Bind(wxEVT_BUTTON, &QMXSettingsDlg::OnDisassociate, this);
    buttons->Add(m_associate, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    buttons->Add(disassociate, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    buttons->Add(new wxHyperlinkCtrl(page, wxID_ANY, "What is this?",
                                     product::ServiceBaseUrl() + "/blog/2008/07/associating-client-with-your-account/"),
                 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    box->Add(buttons);

    m_autoUpload = AddCheckBox(page, box, ID_AUTO_UPLOAD, "Automatically upload a copy to my account",
                               settings->GetAutoUpload(), [settings](bool on) { settings->SetAutoUpload(on); });
    m_autoUpload->Enable(settings->GetAssociatedStatus());
}

void QMXSettingsDlg::BuildAdvancedPage()
{
    QMXSettings* settings = QMXSettings::Get();
    wxSizer* box = nullptr;
    wxPanel* page = AddPage("Advanced", box);

    auto* threshold = new wxBoxSizer(wxHORIZONTAL);
    threshold->Add(new wxStaticText(page, wxID_ANY, "Discard records less than "), 0, wxALIGN_CENTER_VERTICAL);
    // The spin control holds the threshold to 0 to 300 seconds.
    m_threshold = new wxSpinCtrl(page, ID_THRESHOLD, wxString(), wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                 0, 300, settings->GetRecThreshold());
    AtLeast(m_threshold, kSpinSize);
    m_threshold->Bind(wxEVT_SPINCTRL, [settings](wxSpinEvent& event) { settings->SetRecThreshold(event.GetPosition()); });
    threshold->Add(m_threshold, 0, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, kBorder);
    threshold->Add(new wxStaticText(page, wxID_ANY, " seconds"), 0, wxALIGN_CENTER_VERTICAL);
    box->Add(threshold, 0, wxALL, kBorder);

    // The patterns shown by example: the time now in each of them.
    box->Add(new wxStaticText(page, wxID_ANY, "Filename Timestamp Format"), 0, wxLEFT | wxRIGHT | wxTOP, kBorder);
    wxArrayString examples;
    const std::time_t now = std::time(nullptr);
    // The examples are added in index order, so the selected index is the format number to store.
    // The time is taken once before the loop, so all the entries show the same moment.
    for (int i = 0; i < QMXSettings::kTimeFormatCount; ++i)
        examples.Add(recname::FormatLocalTime(settings->GetTimeFormatPattern(i), now));
    auto* timeFormat = ReadOnlyCombo(page, ID_TIME_FORMAT, examples);
    const int format = settings->GetTimeFormat();
    // A stored number outside the table selects nothing, and it stays stored until the user picks
    // a format.
    if (format >= 0 && format < QMXSettings::kTimeFormatCount)
        timeFormat->SetSelection(format);
    timeFormat->Bind(wxEVT_COMBOBOX, [settings](wxCommandEvent& event) { settings->SetTimeFormat(event.GetSelection()); });
    box->Add(timeFormat, 0, wxALL, kBorder);
}

// The rules live in the database, not in the settings object: the host
// stores each change at once and Cancel leaves it.
void QMXSettingsDlg::BuildContactsPage()
{
    wxSizer* box = nullptr;
    wxPanel* page = AddPage("Contacts", box);
    // Single selection is what lets SelectedRule treat the first selected item as the only one.
    m_rulesList = new wxListView(page, ID_CONTACT_RULES, wxDefaultPosition, kRulesListSize,
                                 wxLC_REPORT | wxLC_SINGLE_SEL);
    // ShowContactRules fills these columns by number, 0 to 3, so their order is fixed.
    for (const char* title : {"Skype name or application", "Name", "Rule", "Set on"})
        m_rulesList->AppendColumn(title, wxLIST_FORMAT_LEFT, kRuleColumnWidth);
    // Deselection is handled as well, since losing the selection must turn the buttons off. The
    // list stays empty until the constructor has built the pages, so the buttons created below
    // exist by the time an event arrives.
    auto selectionChanged = [this](wxListEvent& event) {
        event.Skip();
        EnableRuleButtons();
    };
    m_rulesList->Bind(wxEVT_LIST_ITEM_SELECTED, selectionChanged);
    m_rulesList->Bind(wxEVT_LIST_ITEM_DESELECTED, selectionChanged);
    box->Add(m_rulesList, 1, wxEXPAND | wxALL, kBorder);

    m_noRules = new wxStaticText(page, ID_NO_CONTACT_RULES, kNoRules);
    // Without the wrap this long sentence would set the width of the whole dialog.
    m_noRules->Wrap(kRulesListSize.x);
    box->Add(m_noRules, 0, wxLEFT | wxRIGHT, kBorder);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_changeRule = new wxButton(page, ID_CHANGE_RULE, "Change Rule...");
    m_changeRule->Bind(wxEVT_BUTTON, &QMXSettingsDlg::OnChangeRule, this);
    m_deleteRule = new wxButton(page, ID_DELETE_RULE, "Delete Rule");
    m_deleteRule->Bind(wxEVT_BUTTON, &QMXSettingsDlg::OnDeleteRule, this);
    buttons->Add(m_changeRule, 0, wxALL, kBorder);
    buttons->Add(m_deleteRule, 0, wxALL, kBorder);
    box->Add(buttons);
    box->Add(new wxStaticText(page, wxID_ANY, "Rules are stored as they change: Cancel does not undo them."), 0,
             wxALL, kBorder);
}

// ---------------------------------------------------------------- handlers

void QMXSettingsDlg::OnChooseFolder(wxCommandEvent&)
{
    QMXSettings* settings = QMXSettings::Get();
    const wxString current = settings->GetRecordDir();
    const wxString chosen = m_host.chooseFolder(this, "Choose the directory to store recorded calls", current);
    // A chooser that ends without any path leaves the folder as it is.
    if (chosen.empty())
        return;
    m_folderField->SetValue(chosen);
    // Cancelling the default chooser returns the current folder, so this test also keeps a cancel
    // from setting anything.
    if (chosen != current)
        settings->SetRecordDir(chosen);
}

// The two options depend on the check and show their stored values again.
void QMXSettingsDlg::AutoUpdateChanged(bool on)
{
    QMXSettings* settings = QMXSettings::Get();
    // The new state is stored before the two options are read back, so what they show is what the
    // settings hold after the change.
    settings->SetAutoUpdate(on);
    m_autoDownload->Enable(on);
    m_askBeforeInstall->Enable(on);
    m_autoDownload->SetValue(settings->GetAutoDownload());
    m_askBeforeInstall->SetValue(!settings->GetAutoInstall());
}

void QMXSettingsDlg::OnCheckNow(wxCommandEvent&)
{
    // The job gets a copy of the callback. A missing one is replaced by a job that returns -1, so
    // the buttons go through the same steps either way.
    std::function<int()> check = m_host.checkForUpdates;
    if (!check)
        check = [] { return -1; };
    m_checkNow->SetLabel("Checking...");
    // Disabled until the answer comes, which keeps a second click from starting another check.
    m_checkNow->Disable();
    HoldButtons(true);
    wxBeginBusyCursor();
    // The flag goes with the busy cursor, so that each begin gets one end, either in the lambda
    // below or in the destructor.
    m_busyCursor = true;
    // The lambda takes back each step made before the start. A result of 0 tells the user that
    // this is the latest version; any other result, -1 included, just restores the controls.
    m_network.Start(*this, check, [this](int result) {
        if (result == 0)
            notify::Get()->NotifyLatestVersion();
        m_checkNow->SetLabel("Check Now");
        m_checkNow->Enable();
        HoldButtons(false);
        wxEndBusyCursor();
        m_busyCursor = false;
    });
}

void QMXSettingsDlg::OnRecordFormat(wxCommandEvent& event)
{
    // Both radio buttons share this handler, and the event's id tells which of them was chosen.
    const bool wav = event.GetId() == ID_RECORD_WAV;
    QMXSettings::Get()->SetRecordFileFormat(wav ? 1 : 2);
    EnableMp3Choices(!wav);
}

void QMXSettingsDlg::OnTranscription(wxCommandEvent&)
{
    // One Update sets the five values together. Here 2 selects mp3 and a false mp3Mode selects
    // stereo, the same meanings the Recording page uses.
    QMXSettings::Get()->Update([](SettingsValues& values) {
        values.recordFileFormat = 2;
        values.mp3Mode = false;
        values.mp3SamplingRate = 16000;
        values.mp3Bitrate = 128;
        values.encBufsize = 100;
    });
    // Setting controls from code sends no change events, so they are brought in line with the new
    // values by hand. Index 1 is stereo, and 16000 and 128 are both among the entries, so
    // SelectEntry finds them.
    m_channels->SetSelection(1);
    SelectEntry(m_samplingRate, 16000);
    SelectEntry(m_bitRate, 128);
    m_mp3->SetValue(true);
    m_wav->SetValue(false);
    EnableMp3Choices(true);
}

void QMXSettingsDlg::EnableMp3Choices(bool enable)
{
    m_channels->Enable(enable);
    m_samplingRate->Enable(enable);
    m_bitRate->Enable(enable);
}

// The entry whose text is the value; none when no entry is.
void QMXSettingsDlg::SelectEntry(wxComboBox* combo, int value)
{
    // FindString gives wxNOT_FOUND for a value that is not listed, such as 22050, and SetSelection
    // takes that as no selection. The stored value is left alone.
    combo->SetSelection(combo->FindString(wxString::Format("%d", value), true));
}

// Reads the rules again and rebuilds the list from them. Items are inserted in the order of
// m_rules, so an item's index is also its index there, and SelectedRule depends on that. The
// argument select is the handle of the row to select again; an empty one selects nothing.
void QMXSettingsDlg::ShowContactRules(const wxString& select)
{
    m_rules.clear();
    // A host without the callback counts as a successful read of no rules, while a negative result
    // is a failure.
    const bool read = !m_host.listContactRules || m_host.listContactRules(m_rules) >= 0;
    if (!read) {
        // A read that failed part way may have left rows behind; they are dropped so that the list
        // does not pass for complete.
        m_rules.clear();
        ShowError(wxString(kRulesUnread) + " Please contact support with the log file.");
    }
    m_noRules->SetLabel(read ? kNoRules : kRulesUnread);
    // SetLabel replaced the wrapped text, so the line breaks have to be made again.
    m_noRules->Wrap(kRulesListSize.x);
    m_rulesList->DeleteAllItems();
    for (size_t i = 0; i < m_rules.size(); ++i) {
        const ContactRuleRow& row = m_rules[i];
        // InsertItem fills the first column and returns the item's index, which the other columns
        // need.
        const long item = m_rulesList->InsertItem(long(i), row.handle);
        m_rulesList->SetItem(item, 1, row.name);
        m_rulesList->SetItem(item, 2, RuleLabel(row.rule));
        m_rulesList->SetItem(item, 3, row.setAt);
        // The row is found by its handle and not by its old index, because rules may have been
        // added or removed since.
        if (!select.empty() && row.handle == select) {
            m_rulesList->Select(item);
            m_rulesList->Focus(item);
        }
    }
    for (int column = 0; column < m_rulesList->GetColumnCount(); ++column) {
        m_rulesList->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
        // The automatic width is kept when it is larger: 80 becomes 120, while 300 stays.
        if (m_rulesList->GetColumnWidth(column) < kRuleColumnWidth)
            m_rulesList->SetColumnWidth(column, kRuleColumnWidth);
    }
    // After a failed read the rows are gone too, so the same control then shows the failure text.
    m_noRules->Show(m_rules.empty());
    // Showing or hiding a control does not move its neighbours; the page has to be laid out again
    // to use or free the space.
    m_rulesList->GetParent()->Layout();
    // Set outright instead of relying on selection events during the refill.
    EnableRuleButtons();
}

// Null when nothing is selected, for which GetFirstSelected gives -1, or when the index lies
// beyond m_rules. The result points into m_rules, so it must not be used after ShowContactRules
// has cleared that.
const ContactRuleRow* QMXSettingsDlg::SelectedRule() const
{
    const long item = m_rulesList->GetFirstSelected();
    return item >= 0 && size_t(item) < m_rules.size() ? &m_rules[size_t(item)] : nullptr;
}

void QMXSettingsDlg::EnableRuleButtons()
{
    const bool selected = SelectedRule() != nullptr;
    // Without the host's callback the button stays off even when a row is selected.
    m_changeRule->Enable(selected && m_host.setContactRule);
    m_deleteRule->Enable(selected && m_host.deleteContactRule);
}

void QMXSettingsDlg::OnChangeRule(wxCommandEvent&)
{
    const ContactRuleRow* row = SelectedRule();
    if (!row || !m_host.setContactRule)
        return;
    wxArrayString labels;
    int current = 0;
    // The labels keep the order of kRuleLabels, so the chooser's index can be used on the table
    // below. A rule missing from the table leaves the first entry preselected.
    for (const auto& entry : kRuleLabels) {
        if (entry.rule == row->rule)
            current = int(labels.size());
        labels.Add(entry.label);
    }
    wxSingleChoiceDialog chooser(this, "Calls with " + ContactTitle(*row) + ":", "Recording Rule", labels);
    chooser.SetSelection(current);
    const wxString handle = row->handle;  // the list is read again below
    // Choosing the rule that is already set ends like a cancel, and nothing is stored.
    if (chooser.ShowModal() != wxID_OK || chooser.GetSelection() == current)
        return;
    if (m_host.setContactRule(handle, kRuleLabels[chooser.GetSelection()].rule) < 0)
        ShowError("The recording rule could not be stored. Please contact support with the log file.");
    // The list is read again after a failure as well, so it shows what the host reports and not
    // what was asked for. The handle keeps the row selected.
    ShowContactRules(handle);
}

void QMXSettingsDlg::OnDeleteRule(wxCommandEvent&)
{
    const ContactRuleRow* row = SelectedRule();
    if (!row || !m_host.deleteContactRule)
        return;
    if (m_host.deleteContactRule(row->handle) < 0)
        ShowError("The recording rule could not be deleted. Please contact support with the log file.");
    // No handle is passed, so nothing is selected afterwards and both rule buttons turn off.
    ShowContactRules();
}

void QMXSettingsDlg::OnAccountText(wxCommandEvent&)
{
    // Runs on each edit of either field. The test for a running job keeps typing from enabling
    // Associate again before the answer has come.
    if (m_email->IsEmpty() || m_password->IsEmpty() || m_network.IsRunning())
        return;
    m_associate->Enable();
    // Lets the user choose automatic upload before associating; AssociationAnswered stores the
    // choice with the account.
    m_autoUpload->Enable();
    // From now on Enter associates instead of closing the dialog with OK.
    m_associate->SetDefault();
}

void QMXSettingsDlg::OnAssociate(wxCommandEvent&)
{
    const wxString user = m_email->GetValue();
    // Both checks come before any button is held, so an early return has nothing to restore.
    if (!wxRegEx(kEmailPattern, wxRE_EXTENDED).Matches(user)) {
        ShowError("Invalid email address. Please try again.");
        return;
    }
    // The host and the settings get this digest, not the typed password. An empty digest means
    // that it could not be made.
    const wxString digest = Sha1Hex(m_password->GetValue());
    if (digest.empty()) {
        ShowError("An error ocurred. Please contact support with the log file.");
        return;
    }
    auto associate = m_host.associate;
    // Shared by both lambdas: the job writes the text and the result step reads it, so it has to
    // outlive this function.
    auto message = std::make_shared<wxString>();
    m_associate->Disable();
    HoldButtons(true);
    // The worker has its own copies of the texts and alone writes message
    // until it hands the result back.
    m_network.Start(
        *this,
        [associate, user, digest, message] {
            // A missing callback gives -1, which takes the failure path.
            return associate ? associate(user, digest, *message) : -1;
        },
        [this, user, digest, message](int result) { AssociationAnswered(result, user, digest, *message); });
}

void QMXSettingsDlg::AssociationAnswered(int result, const wxString& user, const wxString& digest,
                                         const wxString& message)
{
    // The buttons are released before the result is looked at, so success and failure both leave
    // the dialog usable. On failure the settings keep the account they had.
    m_associate->Enable();
    HoldButtons(false);
    if (result < 0) {
        ShowError(message);
        return;
    }
    // Read now and not when the job started, so a change made while it ran still counts.
    const bool autoUpload = m_autoUpload->GetValue();
    QMXSettings::Get()->Update([&](SettingsValues& values) {
        values.username = user;
        values.password = digest;
        values.associatedStatus = true;
        values.autoUpload = autoUpload;
    });
    wxLogMessage("association successful with %s's account", user);
    // The user can change pages while the job runs. Away from this page nothing is pushed;
    // OnPageChanged does that on return.
    if (m_page == kAssociationPage) {
        // A text pushed earlier is replaced and not covered by another, so the stack holds one
        // association text at most and a single pop uncovers the text below.
        if (m_associationPushed)
            m_statusBar->SetStatusText("Associated with " + user);
        else
            m_statusBar->PushStatusText("Associated with " + user);
        m_associationPushed = true;
    }
}

// The account is forgotten here only; the service is not asked.
void QMXSettingsDlg::OnDisassociate(wxCommandEvent&)
{
    // Clearing a field runs OnAccountText, which returns because the email is already empty by
    // then. The Associate button and the upload box are disabled afterwards, so that is the final
    // state.
    m_email->Clear();
    m_password->Clear();
    m_autoUpload->SetValue(false);
    m_autoUpload->Disable();
    m_associate->Disable();
    QMXSettings::Get()->Update([](SettingsValues& values) {
        values.username.clear();
        values.password.clear();
        values.associatedStatus = false;
        values.autoUpload = false;
    });
    // Uncovers the text that was there before the account's.
    if (m_associationPushed) {
        m_statusBar->PopStatusText();
        m_associationPushed = false;
    }
}

// The status bar tells the account on the Association page and the Skype
// connection elsewhere. Only what was pushed is popped.
void QMXSettingsDlg::OnPageChanged(wxBookCtrlEvent& event)
{
    event.Skip();
    const int previous = m_page;
    m_page = event.GetSelection();
    // An event for the page already shown must not push the association text a second time.
    if (m_page == previous)
        return;
    // Rules set meanwhile elsewhere (the record prompt, the library) show up.
    if (m_page == kContactsPage) {
        const ContactRuleRow* selected = SelectedRule();
        // The conditional makes a copy of the handle. That matters because selected points into
        // m_rules, which ShowContactRules clears before it compares handles.
        ShowContactRules(selected ? selected->handle : wxString());
    }
    if (m_page == kAssociationPage) {
        QMXSettings* settings = QMXSettings::Get();
        // Without an account nothing is pushed and the flag stays false, which tells the later
        // change of page that there is nothing to pop.
        if (settings->GetAssociatedStatus()) {
            m_statusBar->PushStatusText("Associated with " + settings->GetUsername());
            m_associationPushed = true;
        }
        m_apply->Disable();
        return;
    }
    // While a job runs Apply stays off; HoldButtons turns it on when the job ends, unless the
    // Association page is showing then.
    m_apply->Enable(!m_network.IsRunning());
    // Leaving the Association page brings back the text below; a change between two other pages
    // reads the connection state anew.
    if (previous == kAssociationPage) {
        if (m_associationPushed)
            m_statusBar->PopStatusText();
        m_associationPushed = false;
        return;
    }
    m_statusBar->SetStatusText(ConnectionText());
}

// Holds the buttons while a job runs, because its result step still uses the dialog. OnOK,
// OnCancel and OnClose test for a running job themselves, as a close request can come by other
// ways than these buttons.
void QMXSettingsDlg::HoldButtons(bool hold)
{
    // Releasing does not simply enable Apply: on the Association page it stays off after the job
    // as well.
    m_apply->Enable(!hold && m_page != kAssociationPage);
    // The two buttons are found by their standard ids and the result is not tested, so both must
    // exist in the dialog.
    FindWindow(wxID_OK)->Enable(!hold);
    FindWindow(wxID_CANCEL)->Enable(!hold);
}

// The controls have already put their values into the settings object, so there is nothing to
// collect here before saving.
void QMXSettingsDlg::OnApply(wxCommandEvent&)
{
    if (QMXSettings::Get()->Save() < 0)
        ShowError("The settings could not be saved. Please contact support with the log file.");
}

void QMXSettingsDlg::OnOK(wxCommandEvent& event)
{
    if (m_network.IsRunning())
        return;
    // Called directly, so the settings are saved even on the Association page, where Apply is
    // disabled. The dialog closes after a failed save too; the error then shows in the popup.
    OnApply(event);
    EndModal(wxID_OK);
}

void QMXSettingsDlg::OnCancel(wxCommandEvent&)
{
    if (m_network.IsRunning())
        return;
    // Needed because changes were stored as they were made: a box ticked before Cancel would
    // otherwise stay in effect in the running program.
    QMXSettings::Get()->Load();
    EndModal(wxID_CANCEL);
}

void QMXSettingsDlg::OnClose(wxCloseEvent& event)
{
    // A close that cannot be vetoed goes through even while a job runs; the destructor then ends
    // the busy cursor if the update check had set it.
    if (m_network.IsRunning() && event.CanVeto()) {
        event.Veto();
        return;
    }
    QMXSettings::Get()->Load();
    EndModal(wxID_CANCEL);
}
