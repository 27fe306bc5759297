/*
 * Builds the command texts sent to Skype and takes apart the texts that come back. The command
 * functions pass their words to one helper that adds the tag and the spaces, after converting call
 * ids to UTF-8. Incoming text is split by MessageTokens, which remembers where each token ended so
 * that the untouched remainder can still be returned; SplitConfParticipant builds on it, while
 * SkypeVersionCode cuts at dots by itself. Nothing is shared between calls.
 */
#include "skype/skype_messages.h"

#include <initializer_list>

namespace skypeapi {
namespace {

// The tag, then each word preceded by one space; some commands end with one
// more space, as Skype's own examples write them.
std::string Command(std::initializer_list<std::string> words, bool endsWithSpace = false)
{
    // Words are neither quoted nor checked, so one entry may hold a space of its own, as
    // kDefaultOutput does. {"GET", "SKYPEVERSION"} with the end space gives "#QMX GET SKYPEVERSION
    // ".
    std::string text = kCommandTag;
    for (const std::string& word : words)
        text += " " + word;
    if (endsWithSpace)
        text += " ";
    return text;
}

std::string Utf8(const wxString& text)
{
    // The named buffer keeps the bytes alive while the string copies them.
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

// One word: PORT="50123".
std::string PortAssignment(int port)
{
    return "PORT=\"" + std::to_string(port) + "\"";
}

const char* const kDefaultOutput = "SET_OUTPUT SOUNDCARD=\"default\"";

// A version component that is a decimal number (digits only).
bool ParseComponent(const wxString& text, std::uint32_t* value)
{
    // Without this check the empty piece in "3..8" would count as the number 0 and take up a byte
    // of the version code.
    if (text.empty())
        return false;
    std::uint32_t n = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            return false;
        // Unsigned arithmetic wraps like the 32-bit code it goes into.
        n = n * 10 + static_cast<std::uint32_t>(c.GetValue() - '0');
    }
    *value = n;
    return true;
}

}  // namespace

std::string GetSkypeVersionCommand() { return Command({"GET", "SKYPEVERSION"}, true); }
std::string GetAudioInCommand() { return Command({"GET", "AUDIO_IN"}, true); }
std::string GetAudioOutCommand() { return Command({"GET", "AUDIO_OUT"}, true); }
std::string PingCommand() { return Command({"PING"}); }

std::string GetCallStatusCommand(const wxString& callId)
{
    return Command({"GET", "CALL", Utf8(callId), "STATUS"});
}

std::string GetCallTypeCommand(const wxString& callId)
{
    return Command({"GET", "CALL", Utf8(callId), "TYPE"});
}

std::string GetPartnerNameCommand(const wxString& callId)
{
    return Command({"GET", "CALL", Utf8(callId), "PARTNER_DISPNAME"});
}

std::string GetPartnerHandleCommand(const wxString& callId)
{
    return Command({"GET", "CALL", Utf8(callId), "PARTNER_HANDLE"});
}

std::string GetConfParticipantCommand(const wxString& callId, int index)
{
    return Command({"GET", "CALL", Utf8(callId), "CONF_PARTICIPANT", std::to_string(index)});
}

std::string CaptureMicAlterCallCommand(const wxString& callId, int port)
{
    return Command({"ALTER", "CALL", Utf8(callId), "SET_CAPTURE_MIC", PortAssignment(port)});
}

// Call 42 and port 50123 give: #QMX ALTER CALL 42 SET_OUTPUT SOUNDCARD="default" PORT="50123".
std::string OutputPortAlterCallCommand(const wxString& callId, int port)
{
    return Command({"ALTER", "CALL", Utf8(callId), kDefaultOutput, PortAssignment(port)});
}

std::string DefaultAlterCallCommand(const wxString& callId)
{
    return Command({"ALTER", "CALL", Utf8(callId), kDefaultOutput});
}

std::string TestCallCommand() { return Command({"CALL", "echo123"}, true); }

MessageTokens::MessageTokens(const wxString& text) : m_text(text)
{
    const size_t length = m_text.length();
    size_t pos = 0;
    while (pos < length) {
        while (pos < length && m_text[pos] == ' ')
            ++pos;
        // Trailing spaces lead here; going on would store an empty token.
        if (pos == length)
            break;
        const size_t start = pos;
        while (pos < length && m_text[pos] != ' ')
            ++pos;
        m_tokens.push_back({m_text.substr(start, pos - start), pos});
    }
}

// The index must be below Count(), as it is not checked.
wxString MessageTokens::RestAfter(size_t index) const
{
    size_t pos = m_tokens[index].end;
    while (pos < m_text.length() && m_text[pos] == ' ')
        ++pos;
    return m_text.substr(pos);
}

// "3.2" gives 3 × 16 = 0x30 in the top byte and 2 × 16 = 0x20 in the next, so 0x30200000, which
// equals kOldestSupportedVersion.
std::uint32_t SkypeVersionCode(const wxString& version)
{
    std::uint32_t code = 0;
    int byte = 4;
    size_t start = 0;
    // A fifth number would need a shift below the lowest byte; it is ignored.
    while (byte > 0) {
        const size_t dot = version.find('.', start);
        const wxString component = version.substr(start, dot == wxString::npos ? wxString::npos : dot - start);
        std::uint32_t n = 0;
        if (ParseComponent(component, &n)) {
            // The byte moves down for numbers only, so "3.beta.8" packs like "3.8".
            --byte;
            code |= (n * 16u) << (8 * byte);
        }
        if (dot == wxString::npos)
            break;
        start = dot + 1;
    }
    return code;
}

// "1 ann USER INPROGRESS Ann Lee" gives index "1", handle "ann" and name "Ann Lee"; tokens 2 and 3
// are not passed on. On false the outputs stay untouched.
bool SplitConfParticipant(const wxString& value, wxString* index, wxString* displayName, wxString* handle)
{
    const MessageTokens tokens(value);
    if (tokens.Count() < 5)
        return false;
    *index = tokens.Token(0);
    if (handle)
        *handle = tokens.Token(1);
    wxString name = tokens.Token(4);
    for (size_t i = 5; i < tokens.Count(); ++i)
        name += " " + tokens.Token(i);
    *displayName = name;
    return true;
}

}  // namespace skypeapi
