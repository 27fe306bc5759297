#pragma once
// A temporary home for every storage test, a fresh process-wide settings
// object, and a second, independent SQLite connection for looking at (and
// preparing) the database file the way any other reader would.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/wxsqlite3.h>

#include "storage/database.h"
#include "storage/settings.h"
#include "storage/user_prompts.h"
#include "support/test_support.h"

namespace storagetest {

// Runs statements on the file through a connection of its own, opened and
// closed for every call so that none is left open when the program's
// connection shuts the library down.
class SqlFile {
public:
    explicit SqlFile(const wxString& path) : m_path(path) {}
    void Exec(const wxString& sql) const;
    // The statement with its placeholders bound to texts, in order (SQLite
    // turns a number text into a number in a numeric column).
    void Exec(const wxString& sql, const std::vector<wxString>& values) const;
    // Every row of the query, each column as text (NULL as "<null>").
    std::vector<std::vector<wxString>> Rows(const wxString& sql) const;
    wxString Value(const wxString& sql) const;
    // The columns of a table, in order.
    std::vector<wxString> Columns(const wxString& table) const;
    // The create statements of the program's own tables, by name.
    std::map<wxString, wxString> Tables() const;

private:
    wxString m_path;
};

// Answers the folder chooser and records what was shown: each ChooseFolder
// takes the next answer (an empty script reads as "no chooser").
class ScriptedPrompts : public storage::UserPrompts {
public:
    struct Answer {
        Choice choice;
        wxString path;
    };
    struct Shown {
        wxString prompt;  // the chooser's prompt or the message text
        wxString start;   // the chooser's start folder or the message caption
    };
    void Add(Choice choice, const wxString& path) { m_answers.push_back({choice, path}); }
    // The next answer to the quit question (none left: quit).
    void AddQuitAnswer(bool quit) { m_quitAnswers.push_back(quit); }
    Choice ChooseFolder(const wxString& prompt, const wxString& startFolder, wxString& path) override;
    void ShowMessage(const wxString& text, const wxString& caption) override;
    bool AskToQuit(const wxString& question) override;
    std::vector<Shown> Choosers() const;
    std::vector<Shown> Messages() const;
    std::vector<wxString> QuitQuestions() const;

private:
    mutable std::mutex m_lock;
    std::deque<Answer> m_answers;
    std::vector<Shown> m_choosers;
    std::vector<Shown> m_messages;
    std::deque<bool> m_quitAnswers;
    std::vector<wxString> m_quitQuestions;
};

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    wxString DataFolder() const { return home.Path() + "/.local/share/Tarnel"; }
    wxString DbFile() const { return DataFolder() + "/Tarnel.db"; }
    wxString Documents() const { return home.Path() + "/Documents"; }
    wxString AutostartEntry() const { return home.Path() + "/.config/autostart/Tarnel.desktop"; }
    SqlFile Sql() const { return SqlFile(DbFile()); }

    // Opens the database and runs the start-up of the settings, as the
    // application does; the result of the settings start-up.
    int Start();
    // Builds a database file as a version before any upgrade made it.
    void MakeOldDatabase(bool withBrowserUi);
    ScriptedPrompts& InstallPrompts();

    testsupport::TempHome home;
    std::unique_ptr<QMXDB> db;
    std::shared_ptr<ScriptedPrompts> prompts;
};

// The path of this test program, as /proc/self/exe names it.
wxString ThisProgram();

// The ids of the record objects in a page of records, in order.
std::vector<long> Ids(const std::string& list);

}  // namespace storagetest
