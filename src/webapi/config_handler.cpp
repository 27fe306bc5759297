// "/config": the settings as the browser front end reads and changes them,
// the account's association, the update check, the recordings folder, the
// log file and the front end's own window.
#include <wx/filefn.h>
#include <wx/log.h>

#include "app/product.h"
#include "service/uploader.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "webapi/handlers.h"

namespace webapi {
namespace {

constexpr size_t kSettingCapacity = 10;
constexpr size_t kGeometryCapacity = 255;
// The list of applications whose calls are recorded: one name per line.
constexpr size_t kApplicationNamesCapacity = 4096;

bool Flag(const Request& request, const char* key)
{
    return request.Number(key, kSettingCapacity) != 0;
}

}  // namespace

// The settings reply after a change: the whole settings object with its
// status.
Reply WebApiHandlers::SettingsReply(const std::string& callback)
{
    wxString object;
    // The status is passed on in 'e' and not examined here, so a failed read still reaches the
    // page's callback.
    const int status = m_host.db->GetSettingsObject(object);
    return Script(callback, wxString::Format("{'e':'%d', 's':", status) + object + "}");
}

// The action in 'a' picks one branch, and each branch returns. Dispatch sends rl, rs and rd to
// HandleContactRules before this is reached, so a new action must not take one of those names.
// Parameter names are separate: sr is both an action and a parameter.
Reply WebApiHandlers::HandleConfig(const Request& request, const std::string& callback)
{
    const std::string action = request.Value("a", kActionCapacity);
    QMXDB& db = *m_host.db;
    // A setter's failure answers the general error; the setter logs what
    // failed in the database, the line here names the action.
    auto changed = [&](int result, const char* failure) {
        // The setter has already run, as its result is the argument. Only a negative result is a
        // failure; otherwise the page gets the settings as read back after the change.
        if (result < 0) {
            wxLogError("%s", failure);
            return Script(callback, kGeneralError);
        }
        return SettingsReply(callback);
    };
    if (action == "l") {
        wxString object;
        const int status = db.GetSettingsObject(object);
        // Here 'e' is a bare number, while gg and SettingsReply put it in quotes; a script that
        // compares it strictly sees the difference.
        return Script(callback, wxString::Format("{'e':%d, 'v':'%s', 'nr':%d, 's':", status, product::kVersion,
                                                 QMXSettings::Get()->GetRecordsCount())
                                    + object + "}");
    }
    if (action == "gg") {
        wxString object;
        const int status = db.GetGeneralSettingsObject(object);
        return Script(callback, wxString::Format("{'e':'%d', 's':", status) + object + "}");
    }
    if (action == "sg")
        return changed(db.SetGeneralSettings(Flag(request, "ar"), Flag(request, "dn"), Flag(request, "rs"),
                                             Flag(request, "st"), Flag(request, "ls")),
                       "SetGeneralSettings failed");
    // No folder is read from the request, so the page can start the change but not name the path.
    if (action == "crd")
        return changed(db.ChangeRecDir(), "ChangeRecDir failed");
    if (action == "su")
        return changed(db.SetUpdateSettings(Flag(request, "au"), Flag(request, "dl"), Flag(request, "ai")),
                       "SetUpdateSettings failed");
    if (action == "sr")
        return changed(db.SetRecordingSettings(request.Int("rf", kSettingCapacity), Flag(request, "mm"),
                                               request.Int("sr", kSettingCapacity), request.Int("br", kSettingCapacity)),
                       "SetRecordingSettings failed");
    if (action == "sad") {
        if (db.SetAdvancedSettings(request.Int("rt", kSettingCapacity), request.Int("tf", kSettingCapacity)) < 0)
            return Script(callback, kGeneralError);
        return SettingsReply(callback);
    }
    if (action == "sap") {
        // A list longer than the buffer is refused, not stored cut.
        if (request.Value("an", kApplicationNamesCapacity + 1).size() >= kApplicationNamesCapacity) {
            // Reading with a larger capacity than the limit lets an overlong list show itself:
            // 4095 bytes pass, 4096 are refused. The count is in bytes, so letters outside ASCII
            // use up more than one.
            wxLogError("the list of applications is too long");
            return Script(callback, kGeneralError);
        }
        return changed(db.SetApplicationRecording(Flag(request, "ra"), request.Text("an", kApplicationNamesCapacity)),
                       "SetApplicationRecording failed");
    }
    if (action == "str")
        return changed(db.SetTranscription(Flag(request, "tr")), "SetTranscription failed");
    if (action == "da")
        return changed(db.DisassociateMachine(), "DisassociateMachine failed");
    // This action and cu wait for the online service. When Handle's caller passes slow, they run
    // later from a copy of the request and the callback name, not within Handle.
    if (action == "sa")
        return AssociateMachine(request, callback);
    if (action == "cu")
        return CheckForUpdates(callback);
    if (action == "ol" || action == "of")
        return OpenLogOrFolder(action == "ol", callback);
    if (action == "bws") {
        db.SetBrowserGeometry(request.Int("w", kGeometryCapacity), request.Int("h", kGeometryCapacity),
                              request.Int("x", kGeometryCapacity), request.Int("y", kGeometryCapacity));
        // Answered with a bare status and no script, so the page's callback is not called.
        return Reply::Status(200);
    }
    wxLogError("unknown action %s", wxString::FromUTF8(action));
    return Reply::Refused();
}

Reply WebApiHandlers::AssociateMachine(const Request& request, const std::string& callback)
{
    wxString message;
    // Without an uploader the result is -1 and the message stays empty.
    const int result =
        m_host.uploader ? m_host.uploader->AssociateMachine(request.Text("un", 1024), request.Text("pw", 50),
                                                           Flag(request, "uc"), message)
                        : -1;
    // The page sees only two outcomes: -3 becomes -1 and 2 becomes 0. The message goes along in
    // both cases, escaped because it stands inside a quoted string.
    return Script(callback, wxString::Format("{'e':%d, 's':'", result < 0 ? -1 : 0) + Escaped(message) + "'}");
}

Reply WebApiHandlers::CheckForUpdates(const std::string& callback)
{
    wxString version, readMore;
    const int status = m_host.checkForUpdates ? m_host.checkForUpdates(version, readMore) : -1;
    if (status < 0)
        wxLogError("CheckForUpdates failed");
    // Must come before the test for all negative values, which would otherwise answer -2 as well.
    if (status == -2)
        return Script(callback, wxString::Format("{'e':'%d', 's':'Could not connect to server. Please check your "
                                                 "firewall settings and try again.'}",
                                                 status));
    if (status < 0)
        return Script(callback, wxString::Format(
                                    "{'e':'%d', 's':'An error occurred. Please contact support with the log file.'}",
                                    status));
    if (status == 0)
        return Script(callback,
                      wxString::Format("{'e':'%d', 's':'Current version %s is the latest'}", status, product::kVersion));
    // Only a positive status is left here. The doubled backslash puts \' into the reply, so these
    // quotes stay inside the script's string. Version and link are joined on after Format has run,
    // so a percent sign in the link is not read as a format.
    return Script(callback, wxString::Format("{'e':'%d', 's':'A new version \\'", status) + Escaped(version)
                                + "\\' is available. <a href=\\'" + Escaped(readMore)
                                + "\\' target=\\'_blank\\'>Read more</a> about the changes.'}");
}

Reply WebApiHandlers::OpenLogOrFolder(bool log, const std::string& callback)
{
    const wxString path = log ? (m_host.logFilePath ? m_host.logFilePath() : wxString())
                              : QMXSettings::Get()->GetRecordDir();
    // A log getter that is not set gives an empty path, which does not exist and so ends in the
    // not-found answer. A folder in place of the log, or a file in place of the folder, ends there
    // too.
    const bool exists = log ? wxFileExists(path) : wxDirExists(path);
    if (!exists)
        return Script(callback, log ? "{'e':-1, 's':'Log file not found at \\'" + Escaped(path) + "\\''}"
                                    : "{'e':-1, 's':'Folder not found at path \\'" + Escaped(path) + "\\''}");
    // The opener tells the user itself when it fails.
    if (m_host.openWithDesktop)
        m_host.openWithDesktop(path);
    return Script(callback, log ? "{'e':0, 's':'Opened log file \\'" + Escaped(path) + "\\'.'}"
                                : "{'e':0, 's':'Opened folder at \\'" + Escaped(path) + "\\'.'}");
}

}  // namespace webapi
