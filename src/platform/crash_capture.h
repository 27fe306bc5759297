#pragma once
// What a fatal signal leaves behind for the next start: the signal, the
// faulting address, the time and a backtrace, written into a folder
// prepared beforehand, after which the process dies by that signal as it
// would have without us.
//
// Writing a report with the toolkit, showing a window or taking a lock
// inside a signal handler can hang the dying process, so the handler uses
// only async-signal-safe calls: the folder's descriptor is opened at
// start-up, the file is made with openat, the numbers are formatted by
// hand, and the backtrace goes through backtrace_symbols_fd (its library is
// loaded at start-up, so the handler does not allocate).
//
// Threads: PrepareCrashCapture and InstallFatalSignalHandlers run once on
// the main thread before any worker starts; the handler runs on whichever
// thread took the fatal signal. A second fatal signal while the first is
// handled ends the process at once (the handlers are removed first).
#include <string>

namespace platform {

// The file that holds a crash's context in the report folder; its presence
// is what marks a report as pending.
extern const char* const kCrashContextFile;
// The archive built from a pending report (removed by a later crash, whose
// context is newer).
extern const char* const kCrashArchiveFile;

// Opens the report folder (made 0700 with its parents when missing) for
// the handler. False when it cannot be made or opened: crashes then leave
// no report.
bool PrepareCrashCapture(const std::string& reportFolder);

// The fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) are caught:
// the handler notes the signal, calls onFatal (which may only do
// async-signal-safe things, such as WriteCrashContext), then lets the
// signal end the process.
void InstallFatalSignalHandlers(void (*onFatal)());

// Writes the context of the fatal signal being handled into the report
// folder. Async-signal-safe; does nothing outside the handler or without a
// prepared folder.
void WriteCrashContext();

}  // namespace platform
