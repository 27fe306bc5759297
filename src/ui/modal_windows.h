#pragma once
// Ending the program's modal windows from outside them: an exit request
// while one is open ends it (as Cancel) instead of waiting for the user.
// GUI thread.

// Ends every open modal dialog of the program with wxID_CANCEL. The code that
// opened each one goes on once its modal loop has returned.
void EndModalWindows();
