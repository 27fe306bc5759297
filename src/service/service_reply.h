#pragma once
// The online service's replies: each request's body goes into a private
// temporary file, which is then read as an XML document whose root is
// "VSR" and whose children "E" (a result code, negative for a refusal),
// "S" (a message or the upload fields), "U" (a link or the upload address)
// and "I" (a file id) are read by name, the last one winning.
#include <cstdio>
#include <string>

#include <wx/string.h>

// A temporary file "QMX..." in the system's temporary folder, created
// exclusively and private to the user; deleted when the object goes.
class ReplyFile {
public:
    ReplyFile();
    ~ReplyFile();
    ReplyFile(const ReplyFile&) = delete;
    ReplyFile& operator=(const ReplyFile&) = delete;

    bool IsOk() const { return m_file != nullptr; }
    FILE* Get() const { return m_file; }
    const wxString& Path() const { return m_path; }
    void Close();
    // The file's first kLoggedBytes read as UTF-8, for the log (closes it
    // first): a reply's start tells what it is; the log takes no more.
    wxString Text();
    static constexpr size_t kLoggedBytes = 1024;

private:
    FILE* m_file = nullptr;
    wxString m_path;
};

struct ServiceReply {
    bool loaded = false;  // the file was an XML document
    wxString root;
    wxString code;     // "E"
    wxString message;  // "S"
    wxString link;     // "U"
    wxString fileId;   // "I"

    // The code as a number; false (logged) when it is not a decimal number.
    bool Code(long& value) const;
};

// The reply in the file at path, or in bytes. A reply larger than
// kMaxReplyBytes, or one that declares a document type (and with it
// entities that could grow it), is refused (logged) and reads as not
// loaded.
inline constexpr size_t kMaxReplyBytes = 65536;
ServiceReply ReadServiceReply(const wxString& path);
ServiceReply ParseServiceReply(const std::string& bytes);

class wxXmlDocument;
// What every reply of the service goes through: at most kMaxReplyBytes + 1
// bytes of the file (so a larger one is seen as such), and the document
// they hold, with the refusals above. False when refused or not a document.
std::string ReadReplyBytes(const wxString& path);
bool LoadReplyDocument(const std::string& bytes, wxXmlDocument& document);
