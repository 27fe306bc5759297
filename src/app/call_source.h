#pragma once
// Where calls are recorded from now, and how the program's surfaces (tray,
// toolbar, notices, the web API's state and the pages) name it: Skype while
// it is attached; otherwise the desktop's sound server while one answers,
// which records the call of any application; otherwise nothing is ready
// and the program waits for Skype. Any thread (plain functions).
#include <wx/string.h>

enum class CallSource { None, Skype, SoundServer };

namespace callsource {

CallSource Current(bool skypeConnected, bool soundServerAnswers);

// The state in a few words: the tray's tooltip title and menu line, the
// pages' state line.
wxString StateText(CallSource source);

// The source's name in the web API's "/" reply: "skype", "sound server",
// or empty when none is ready.
wxString Key(CallSource source);

}  // namespace callsource
