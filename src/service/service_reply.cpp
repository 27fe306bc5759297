/*
 * Takes a service reply from the network to named fields. A ReplyFile gives the transfer a FILE to
 * write to; once that is closed, the bytes are read back through its path, up to a size cap, and
 * parsed as XML. ServiceReply parsing and the update check both pass through LoadReplyDocument, so
 * oversized replies and document types are refused in one place. Close has to come before reading
 * by path, because buffered bytes may not have reached the file until then.
 */
#include "service/service_reply.h"

#include <stdlib.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

ReplyFile::ReplyFile()
{
    std::string pattern(wxFileName::GetTempDir().fn_str());
    pattern += "/QMXXXXXXX";
    // mkstemp creates the file exclusively with mode 0600.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        wxLogError("could not open file %s", wxString(pattern));
        return;
    }
    // Kept as soon as the file exists, so the destructor removes it even when fdopen fails below.
    m_path = wxString(pattern);
    m_file = fdopen(fd, "w+b");
    if (!m_file) {
        ::close(fd);
        wxLogError("could not open file %s", m_path);
    }
}

ReplyFile::~ReplyFile()
{
    Close();
    if (!m_path.empty())
        ::unlink(m_path.fn_str());
}

void ReplyFile::Close()
{
    if (m_file)
        fclose(m_file);
    m_file = nullptr;
}

wxString ReplyFile::Text()
{
    Close();
    std::string bytes(kLoggedBytes, '\0');
    size_t n = 0;
    if (FILE* file = fopen(m_path.fn_str(), "rb")) {
        n = fread(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }
    bytes.resize(n);
    // A character cut at the end would make the whole text unreadable.
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    // FromUTF8 yields an empty string for invalid input. A UTF-8 character has at most four bytes,
    // so the cut leaves at most three stray ones: a four-byte character starting at offset 1021
    // leaves three, and the third pass drops the last of them.
    for (int cut = 0; cut < 3 && text.empty() && !bytes.empty(); ++cut) {
        bytes.pop_back();
        text = wxString::FromUTF8(bytes.data(), bytes.size());
    }
    return text;
}

bool ServiceReply::Code(long& value) const
{
    // ToLong wants the whole text to be a number, so the empty code of a reply that was not loaded
    // also ends in false.
    if (code.ToLong(&value))
        return true;
    wxLogError("ToLong failed, returnCode %s", code);
    return false;
}

std::string ReadReplyBytes(const wxString& path)
{
    std::string bytes;
    if (FILE* file = fopen(path.fn_str(), "rb")) {
        char buffer[4096];
        // The size is tested before each read: at exactly 65536 bytes one more read follows, so a
        // larger file ends above the limit and LoadReplyDocument refuses it. A file that cannot be
        // opened gives no bytes, which then fail as XML.
        for (size_t n; bytes.size() <= kMaxReplyBytes && (n = fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, n);
        fclose(file);
    }
    return bytes;
}

bool LoadReplyDocument(const std::string& bytes, wxXmlDocument& document)
{
    if (bytes.size() > kMaxReplyBytes) {
        wxLogError("the service's reply of more than %zu bytes is refused", kMaxReplyBytes);
        return false;
    }
    // The service's replies are plain documents: a document type could
    // declare entities that grow a small reply into a huge text.
    if (bytes.find("<!DOCTYPE") != std::string::npos) {
        wxLogError("the service's reply declares a document type: refused");
        return false;
    }
    wxLogNull quiet;  // the toolkit's own complaint about a broken document
    wxMemoryInputStream text(bytes.data(), bytes.size());
    // Testing the root here lets callers use GetRoot() without a null check of their own.
    return document.Load(text, "UTF-8") && document.GetRoot();
}

ServiceReply ReadServiceReply(const wxString& path)
{
    return ParseServiceReply(ReadReplyBytes(path));
}

ServiceReply ParseServiceReply(const std::string& bytes)
{
    ServiceReply reply;
    wxXmlDocument document;
    if (!LoadReplyDocument(bytes, document))
        return reply;
    reply.loaded = true;
    reply.root = document.GetRoot()->GetName();
    for (const wxXmlNode* child = document.GetRoot()->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        const wxString name = child->GetName();
        const wxString text = child->GetNodeContent();
        // Only the code is trimmed, since ToLong rejects trailing blanks: "-3" followed by a
        // newline has to become "-3".
        if (name == "E")
            reply.code = text.Strip(wxString::both);
        else if (name == "S")
            reply.message = text;
        else if (name == "U")
            reply.link = text;
        else if (name == "I")
            reply.fileId = text;
    }
    return reply;
}
