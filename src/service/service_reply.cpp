#include "service/service_reply.h"

#include <stdlib.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>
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
    std::string bytes;
    if (FILE* file = fopen(m_path.fn_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, n);
        fclose(file);
    }
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

bool ServiceReply::Code(long& value) const
{
    if (code.ToLong(&value))
        return true;
    wxLogError("ToLong failed, returnCode %s", code);
    return false;
}

ServiceReply ReadServiceReply(const wxString& path)
{
    ServiceReply reply;
    wxLogNull quiet;  // the toolkit's own complaint about a broken document
    wxXmlDocument document;
    if (!document.Load(path, "UTF-8") || !document.GetRoot())
        return reply;
    reply.loaded = true;
    reply.root = document.GetRoot()->GetName();
    for (const wxXmlNode* child = document.GetRoot()->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        const wxString name = child->GetName();
        const wxString text = child->GetNodeContent();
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
