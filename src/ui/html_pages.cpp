/*
 * Builds the message pages as HtmlPage values: a memory file name, a window title, the button
 * flags and the finished HTML. Apart from About, which has three rows of its own, the page
 * functions hand a logo cell and a text to Page, which wraps them in one frame. Nothing is shown
 * or registered here; the pages refer to memory:logo.png, which ShowHtmlPage puts in place before
 * it loads them. The file names must differ between pages, because a name already in use in the
 * memory file system keeps its first content.
 */
#include "ui/html_pages.h"

#include <wx/defs.h>

#include "app/product.h"
#include "platform/file_url.h"
#include "app/html_text.h"

namespace htmlpages {

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would be private to this file.
const char* const kSkypeDownloadUrl = "https://www.skype.com/en/get-skype/";

namespace {

const char* const kLogoCell = "        <td align=center> <img src=\"memory:logo.png\"><hr></td>";

// The common frame of every page but the about box: the logo row, then the
// text row.
wxString Page(bool leadingBreaks, const wxString& logoCell, const wxString& text)
{
    wxString html = "<html><body><center>";
    if (leadingBreaks)
        html += "<br><br>";
    html += "<table>";
    html += "    <tr>";
    html += logoCell;
    html += "    </tr>";
    html += "    <tr>";
    // nowrap leaves line breaks to the br tags in the text, so the page grows as wide as its
    // longest line and the window is then sized to it. The text goes in as markup, so callers must
    // pass finished HTML.
    html += "        <td align=center nowrap>" + text + "</td>";
    html += "    </tr>";
    html += "</table>";
    html += "</center></body></html>";
    return html;
}

wxString SkypeDownloadLink()
{
    // The wxString comes first because two plain character pointers cannot be added.
    return wxString("<a href=\"") + kSkypeDownloadUrl + "\">here</a>";
}

}  // namespace

HtmlPage Upload()
{
    return {"upload.htm", "Tarnel Upload In Progress Warning", wxOK | wxCANCEL,
            Page(false, kLogoCell,
                 " An upload is in progress!<br />If you exit the upload will be aborted and "
                 "has to be manually uploaded again.<br />")};
}

HtmlPage About()
{
    const wxString base = product::ServiceBaseUrl();
    wxString html = "<html><body><center>";
    html += "<br><br>";
    html += "<table>";
    html += "    <tr>";
    html += "        <td align=center colspan=2><a href=\"" + base
          + "\"><img src=\"memory:logo.png\" border=0></a><br>"
            "Records your Skype calls and keeps them in one library.<hr></td>";
    html += "    </tr>";
    html += "    <tr>";
    html += wxString("        <td align=center colspan=2>Version ") + product::kVersion
          + "<br>Copyright &copy; Brevant. All rights reserved.</td>";
    html += "    </tr>";
    html += "    <tr>";
    html += "        <td align=center colspan=2><a href=\"" + base + "/blog\">Visit our Blog</a></td>";
    html += "    </tr>";
    html += "</table>";
    html += "</center></body></html>";
    return {"about.htm", "About", wxOK, html};
}

HtmlPage AttachSkype()
{
    return {"attachskype.htm", "Skype Access Denied", wxOK,
            Page(false, "        <td align=center> <img src=\"memory:logo.png\"> <hr></td>",
                 "Please allow Tarnel to access Skype to continue.<br><br>"
                 "The permissions can be changed from<br>"
                 "Tools Menu &gt; Options &gt; Advanced &gt; Manage other programs access to Skype.<br>")};
}

HtmlPage InstallSkype()
{
    return {"installskype.htm", "Install Skype", wxOK,
            Page(false, kLogoCell,
                 "Skype was not found on this system.<br>Please download and install the latest "
                 "version of Skype from " + SkypeDownloadLink() + ".<br>")};
}

HtmlPage UpdateSkype(const wxString& skypeVersion)
{
    // The version string comes from Skype, so it passes through HtmlText before it joins the
    // markup.
    return {"updateskype.htm", "Update Skype", wxOK,
            Page(false, kLogoCell,
                 "Your version of Skype, " + HtmlText(skypeVersion) + " is not supported.<br>"
                 "Please upgrade to the latest version of Skype from " + SkypeDownloadLink() + ".<br>")};
}

HtmlPage Update(const wxString& newVersion)
{
    return {"update.htm", "Tarnel Install Update", wxOK | wxCANCEL,
            Page(true, kLogoCell,
                 "Version " + newVersion + " of Tarnel has been downloaded.<br />"
                 "Please click OK to install it.<br />")};
}

HtmlPage IndexFail(const wxString& logFilePath, bool selfClosingImage)
{
    // Both variants differ from kLogoCell in their quotes and the closed hr tag; the flag changes
    // just the img tag.
    const wxString logoCell = selfClosingImage
        ? "        <td align=center> <img src='memory:logo.png' /><hr /></td>"
        : "        <td align=center> <img src='memory:logo.png'><hr /></td>";
    return {"indexfail.htm", "Fatal Error", wxOK,
            Page(true, logoCell,
                 "Fatal error while trying to load the index file.<br>Please <a href='"
                 + product::ServiceBaseUrl() + "/contactus'>contact support</a> to resolve this "
                 "issue. Click <a href='" + FileUrl(logFilePath) + "'>here</a> to get the log file.<br>")};
}

}  // namespace htmlpages
