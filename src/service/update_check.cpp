/*
 * Finds out which version the service offers and whether one version is later than another.
 * FetchUpdateInfo has the reply written to a temporary file, closes it, reads it back and gives
 * the bytes to ParseUpdateInfo, which fills an UpdateInfo. IsLaterVersion compares two version
 * texts by their numeric parts. The installer, manifest and signature addresses build on each
 * other and differ only by suffix.
 */
#include "service/update_check.h"

#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/xml/xml.h>

#include "app/product.h"
#include "service/http_transfer.h"
#include "service/service_reply.h"

namespace update {
namespace {

constexpr size_t kVersionParts = 4;

bool IsDecimalNumber(const wxString& part)
{
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned long. The digit test below
    // also refuses signs and blanks, which the number conversion alone could accept.
    if (part.empty() || part.length() > 9)  // longer ones would not fit
        return false;
    for (wxUniChar c : part)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool IsWebAddress(const wxString& address)
{
    const wxString lower = address.Lower();
    return lower.StartsWith("http://") || lower.StartsWith("https://");
}

}  // namespace

std::vector<unsigned long> VersionParts(const wxString& version)
{
    std::vector<unsigned long> parts;
    wxStringTokenizer tokens(version, ".", wxTOKEN_RET_EMPTY_ALL);
    // The limit counts accepted parts, not tokens: "1.x.3.0.16" gives 1, 3, 0, 16. The empty token
    // between two adjacent dots is skipped in the same way as "x".
    while (tokens.HasMoreTokens() && parts.size() < kVersionParts) {
        const wxString part = tokens.GetNextToken();
        unsigned long number = 0;
        if (IsDecimalNumber(part) && part.ToULong(&number))
            parts.push_back(number);
    }
    return parts;
}

bool IsLaterVersion(const wxString& candidate, const wxString& own)
{
    std::vector<unsigned long> a = VersionParts(candidate);
    std::vector<unsigned long> b = VersionParts(own);
    a.resize(kVersionParts, 0);
    b.resize(kVersionParts, 0);
    return a > b;  // lexicographic: the first part that differs decides
}

int ParseUpdateInfo(const std::string& bytes, UpdateInfo& info)
{
    wxXmlDocument document;
    if (!LoadReplyDocument(bytes, document)) {
        wxLogError("version file load failed");
        return -1;
    }
    const wxXmlNode* root = document.GetRoot();
    if (root->GetName() != "QMXINFO") {
        wxLogError("unknown root node %s", root->GetName());
        return -1;
    }
    // Cleared only once the document is accepted: the failures above leave the caller's info
    // untouched, and a success carries over no field from an earlier call.
    info = UpdateInfo();
    for (const wxXmlNode* child = root->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        if (child->GetName() == "VERSION")
            info.version = child->GetNodeContent().Strip(wxString::both);
        else if (child->GetName() == "DESC")
            info.description = child->GetNodeContent().Strip(wxString::both);
    }
    if (!info.description.empty() && !IsWebAddress(info.description)) {
        wxLogWarning("the update's description address is not a web address: left out");
        info.description.clear();
    }
    return 0;
}

int FetchUpdateInfo(UpdateInfo& info)
{
    HttpTransfer transfer;
    if (transfer.Init() < 0) {
        wxLogError("curl initialize failed");
        return -1;
    }
    ReplyFile reply;  // logs "could not open file %s" itself
    if (!reply.IsOk())
        return -1;
    const wxString url = product::ServiceBaseUrl() + "/local_ajax.php?a=cv&v=" + product::kVersion;
    const int result = transfer.GetReply(url, reply.Get());
    // The negative result is passed on unchanged, so that the caller can tell an unreachable
    // service (-2) from other failures.
    if (result < 0) {
        wxLogError("GetFile failed");
        return result;
    }
    // Flushes what the transfer wrote, since the next line reads the file through its path with a
    // second handle.
    reply.Close();
    return ParseUpdateInfo(ReadReplyBytes(reply.Path()), info);
}

wxString InstallerUrl()
{
    return product::ServiceBaseUrl() + "/download.php?f=" + kInstallerName;
}

wxString ManifestUrl()
{
    return InstallerUrl() + ".manifest";
}

wxString ManifestSignatureUrl()
{
    return ManifestUrl() + ".sig";
}

wxString DownloadPageUrl()
{
    return product::ServiceBaseUrl() + "/download";
}

}  // namespace update
