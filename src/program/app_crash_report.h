#pragma once
// The crash report's part of the application: a crash leaves its context
// in the report folder (the fatal-signal handler may not show a window or
// send anything); the next start builds the report, asks the user, and
// sends it on a worker thread only after OK.
//
// Threads: everything here runs on the GUI thread except the sending,
// which runs on m_sender and touches nothing but the report's files;
// Shutdown stops it and waits for it.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <wx/icon.h>
#include <wx/string.h>

class CrashReport;

class AppCrashReport {
public:
    AppCrashReport();
    ~AppCrashReport();

    // At start-up, before the log or the database is opened: builds the
    // report an earlier run's crash left, to be offered once the program
    // runs.
    void FindPending(const wxString& dataFolder);

    // From now on a fatal signal leaves a report for the next start; the
    // handler calls wxTheApp->OnFatalException, which writes it with
    // WriteContext.
    void CatchFatalSignals(const wxString& dataFolder);
    // Async-signal-safe: only for OnFatalException.
    static void WriteContext();

    // Once the program runs: asks whether to send the pending report.
    // exiting tells whether the program's exit ended the question (the
    // report then stays for the next start).
    void Offer(const wxIcon& icon, const std::function<bool()>& exiting);

    // At exit: ends a sending in progress and waits for it.
    void Shutdown();

private:
    std::unique_ptr<CrashReport> m_pending;  // built, waiting for the answer
    std::thread m_sender;
    std::atomic<bool> m_stop{false};
};

// Test-only: when TARNEL_TEST_CRASH is "segv" or "abort", the program
// crashes that way once its event loop runs (the end-to-end tests of the
// crash report). Normal use never sets it.
void CrashIfTestAsks();
