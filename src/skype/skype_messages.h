#pragma once
// The texts of the Skype Desktop API: every command the program sends, word
// for word, and the splitting of the notifications and replies Skype sends
// back. Pure functions; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

namespace skypeapi {

// Every command starts with this tag and one space. Skype repeats the tag in
// front of its direct reply, so a reply and a notification read alike once
// the tag is dropped.
inline constexpr const char* kCommandTag = "#QMX";

// Version codes (SkypeVersionCode): Skype below 3.2 is not supported; above
// kNewerThanVersion4 it is a 4.x client.
inline constexpr std::uint32_t kOldestSupportedVersion = 0x30200000;
inline constexpr std::uint32_t kNewerThanVersion4 = 0x40000000;

// The command texts, without the terminating NUL (the sender adds it).
// Call ids are inserted as UTF-8 (Skype's ids are decimal digits).
std::string GetSkypeVersionCommand();
std::string GetAudioInCommand();
std::string GetAudioOutCommand();
std::string PingCommand();
std::string GetCallStatusCommand(const wxString& callId);
std::string GetCallTypeCommand(const wxString& callId);
std::string GetPartnerNameCommand(const wxString& callId);
std::string GetPartnerHandleCommand(const wxString& callId);
std::string GetConfParticipantCommand(const wxString& callId, int index);
std::string CaptureMicAlterCallCommand(const wxString& callId, int port);
std::string OutputPortAlterCallCommand(const wxString& callId, int port);
std::string DefaultAlterCallCommand(const wxString& callId);
std::string TestCallCommand();

// A message split at spaces: runs of spaces are one separator and leading
// spaces are skipped, so no token is empty.
class MessageTokens {
public:
    explicit MessageTokens(const wxString& text);

    size_t Count() const { return m_tokens.size(); }
    const wxString& Token(size_t index) const { return m_tokens[index].text; }
    // The text after token index and the spaces that follow it, unchanged up
    // to the end (inner and trailing spaces kept); empty when nothing follows.
    wxString RestAfter(size_t index) const;

private:
    struct Piece {
        wxString text;
        size_t end;  // position just after the token in the message
    };
    wxString m_text;
    std::vector<Piece> m_tokens;
};

// The version text packed into a number: each component that is a decimal
// number n, in order, fills the next byte from the top with n × 16 (which may
// spill into the byte below). 3.8.0.188 → 0x30800BC0. Components that are not
// numbers are skipped; only the first four numbers count.
std::uint32_t SkypeVersionCode(const wxString& version);

// The value of a CONF_PARTICIPANT property: index, handle, type, status and
// the display name (the fifth and later tokens joined by single spaces).
// False when fewer than five tokens are given. handle, when given, receives
// the second token.
bool SplitConfParticipant(const wxString& value, wxString* index, wxString* displayName,
                          wxString* handle = nullptr);

}  // namespace skypeapi
