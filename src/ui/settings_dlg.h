#pragma once
// The configuration dialog: six notebook pages (General, Update, Recording,
// Association, Advanced, Contacts), Apply, Cancel and OK, and a status bar.
// Every control writes its setting into the process-wide settings object
// the moment it changes, so the rest of the program sees it at once; OK and
// Apply store the whole object in the settings row, Cancel (and the close
// box) loads the row back into the object. Effects outside the object stay
// as they happened: the login entry, the log file, an association made with
// the service, and the recording rules per contact (stored as each changes).
//
// Threads: the dialog lives on the GUI thread. The association and the
// update check talk to the online service on a BackgroundCall; their
// results come back on the GUI thread. While one runs the dialog's buttons
// are held, so the dialog cannot end under it.
#include <functional>
#include <vector>

#include <wx/dialog.h>
#include <wx/icon.h>

#include "storage/contact_rules.h"
#include "ui/background_call.h"

class wxBookCtrlEvent;
class wxButton;
class wxCheckBox;
class wxComboBox;
class wxListView;
class wxNotebook;
class wxPanel;
class wxRadioButton;
class wxSizer;
class wxSpinCtrl;
class wxSpinEvent;
class wxStaticText;
class wxStatusBar;
class wxTextCtrl;

// What the dialog asks of the rest of the program. The network functions are
// called on a worker thread and must be safe there; the others on the GUI
// thread. An empty function answers as if its component did not exist.
struct SettingsDlgHost {
    wxIcon icon;                      // the window's icon
    wxString logFilePath;             // "(Open Log File)" links to it
    std::function<bool()> isConnected;  // the Skype link is attached
    std::function<void(bool)> openLog;  // opens or closes the log file
    // Worker thread: the service's association answer (negative: refused or
    // failed; message says why).
    std::function<int(const wxString& user, const wxString& digest, wxString& message)> associate;
    // Worker thread: 1 newer version (the program has offered it), 0 this
    // one is current, negative: failed.
    std::function<int()> checkForUpdates;
    // The folder chooser: the path it ends with (its start folder when
    // cancelled). Default: QMXDirDialog.
    std::function<wxString(wxWindow* parent, const wxString& prompt, const wxString& start)> chooseFolder;
    // The recording rules per contact, in the order to show them; each
    // change is stored at once. Negative: failed.
    std::function<int(std::vector<ContactRuleRow>& rules)> listContactRules;
    std::function<int(const wxString& handle, ContactRule rule)> setContactRule;
    std::function<int(const wxString& handle)> deleteContactRule;
};

class QMXSettingsDlg : public wxDialog {
public:
    enum {
        ID_CHOOSE_FOLDER = 6000,
        ID_AUTO_RECORD = 6001,
        ID_DISABLE_NOTIFICATIONS = 6002,
        ID_LOGGING = 6006,
        ID_AUTO_UPDATE = 6007,
        ID_AUTO_DOWNLOAD = 6008,
        ID_ASK_BEFORE_INSTALL = 6009,
        ID_CHECK_NOW = 6010,
        ID_RECORD_WAV = 6012,
        ID_RECORD_MP3 = 6013,
        ID_SAMPLING_RATE = 6014,
        ID_BIT_RATE = 6015,
        ID_RUN_AT_STARTUP = 6016,
        ID_ASSOCIATE = 6017,
        ID_DISASSOCIATE = 6018,
        ID_AUTO_UPLOAD = 6019,
        ID_EMAIL = 6020,
        ID_PASSWORD = 6021,
        ID_THRESHOLD = 6023,
        ID_CHANNELS = 6025,
        ID_SHOW_TOOLBAR = 6026,
        ID_TRANSCRIPTION = 6027,
        ID_TIME_FORMAT = 6032,
        ID_RECORD_APPS = 6033,
        ID_RECORD_APP_NAMES = 6034,
        ID_CONTACT_RULES = 6035,
        ID_CHANGE_RULE = 6036,
        ID_DELETE_RULE = 6037,
        ID_NO_CONTACT_RULES = 6038,
        ID_TRANSCRIBE = 6039,
    };
    enum Page {
        kGeneralPage = 0,
        kUpdatePage,
        kRecordingPage,
        kAssociationPage,
        kAdvancedPage,
        kContactsPage,
        kPageCount
    };

    QMXSettingsDlg(SettingsDlgHost host, int page = kGeneralPage);
    ~QMXSettingsDlg() override;

    // The one configuration dialog: shows it modally and returns how it
    // ended, or, while one is open, raises that one and returns wxID_NONE
    // at once. GUI thread.
    static int ShowOrRaise(SettingsDlgHost host, int page = kGeneralPage);
    // The dialog ShowOrRaise has open, or null.
    static QMXSettingsDlg* Current();

    // What is shown now: the status bar's text, the recordings folder.
    wxString GetStatusText() const;
    wxString GetFolderText() const;
    wxNotebook* GetNotebook() const { return m_notebook; }
    // True while the association or the update check talks to the service.
    bool IsBusy() const { return m_network.IsRunning(); }

private:
    // Pages; each adds itself to the notebook. A new option joins the page
    // that holds its kind in the same way (a control, its initial value, a
    // bound handler that writes the setting).
    void BuildGeneralPage();
    void BuildUpdatePage();
    void BuildRecordingPage();
    wxSizer* BuildMp3Block(wxPanel* page);
    void BuildAssociationPage();
    void BuildAdvancedPage();
    void BuildContactsPage();
    wxPanel* AddPage(const wxString& title, wxSizer*& box);
    wxString ConnectionText() const;

    void OnChooseFolder(wxCommandEvent& event);
    void AutoUpdateChanged(bool on);
    void OnCheckNow(wxCommandEvent& event);
    void OnRecordFormat(wxCommandEvent& event);
    void OnTranscription(wxCommandEvent& event);
    void OnAccountText(wxCommandEvent& event);
    void OnAssociate(wxCommandEvent& event);
    void AssociationAnswered(int result, const wxString& user, const wxString& digest, const wxString& message);
    void OnDisassociate(wxCommandEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    void OnApply(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void EnableMp3Choices(bool enable);
    // The rules as the host has them now; the contact whose handle is
    // select stays selected when it is still listed.
    void ShowContactRules(const wxString& select = wxString());
    const ContactRuleRow* SelectedRule() const;
    void EnableRuleButtons();
    void OnChangeRule(wxCommandEvent& event);
    void OnDeleteRule(wxCommandEvent& event);
    void SelectEntry(wxComboBox* combo, int value);
    // Holds the dialog's buttons while the service is asked.
    void HoldButtons(bool hold);

    SettingsDlgHost m_host;
    wxNotebook* m_notebook = nullptr;
    wxTextCtrl* m_folderField = nullptr;
    wxStatusBar* m_statusBar = nullptr;
    wxCheckBox* m_autoDownload = nullptr;
    wxCheckBox* m_askBeforeInstall = nullptr;
    wxButton* m_checkNow = nullptr;
    wxComboBox* m_samplingRate = nullptr;
    wxComboBox* m_bitRate = nullptr;
    wxComboBox* m_channels = nullptr;
    wxTextCtrl* m_email = nullptr;
    wxTextCtrl* m_password = nullptr;
    wxCheckBox* m_autoUpload = nullptr;
    wxButton* m_associate = nullptr;
    wxSpinCtrl* m_threshold = nullptr;
    wxRadioButton* m_wav = nullptr;
    wxRadioButton* m_mp3 = nullptr;
    wxStaticText* m_applicationNamesLabel = nullptr;
    wxTextCtrl* m_applicationNames = nullptr;
    wxListView* m_rulesList = nullptr;
    wxStaticText* m_noRules = nullptr;
    wxButton* m_changeRule = nullptr;
    wxButton* m_deleteRule = nullptr;
    std::vector<ContactRuleRow> m_rules;  // the rows of m_rulesList, in its order
    wxButton* m_apply = nullptr;
    int m_page = kGeneralPage;
    bool m_associationPushed = false;  // the status bar holds "Associated with ..."
    bool m_busyCursor = false;         // the update check shows the busy cursor
    BackgroundCall m_network;          // the association or the update check
};
