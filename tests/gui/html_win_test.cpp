// The HTML message windows: the pages, showing one from the in-memory file
// system only while it is up, its buttons and close box, and its links.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/utils.h>

#include "gui/gui_test_support.h"
#include "ui/embedded_image.h"
#include "ui/html_pages.h"
#include "ui/html_win.h"
#include "ui/memory_files.h"

namespace {

// Shared by the prefix and suffix checks and by the rebuilt template, so a change to the pages'
// outer markup is made here. The head stops before the optional line breaks and the table tag,
// because some pages put two breaks between them.
const char* const kHead = "<html><body><center>";
const char* const kTail = "</table></center></body></html>";

// Points the service address at a fixed test host, so that links built into the pages have known
// text, and collects the links a window hands out in m_opened instead of opening them.
class HtmlWinTest : public ::testing::Test {
protected:
    void SetUp() override { wxSetEnv("TARNEL_SERVICE_URL", "http://service.test"); }
    void TearDown() override
    {
        wxUnsetEnv("TARNEL_SERVICE_URL");
        // Lets windows and events left by the test finish here, before the next test starts its
        // own.
        guitest::Flush();
    }
    // The openLink callback captures the fixture, so the host must not be used after the test
    // ends. Each call builds a fresh host, while m_opened is shared by all of them.
    HtmlWinHost Host()
    {
        HtmlWinHost host;
        host.logo = EmbeddedImage("logo.png");
        host.openLink = [this](const wxString& href) { m_opened.push_back(href); };
        return host;
    }
    std::vector<wxString> m_opened;
};

TEST_F(HtmlWinTest, PagesAreOneLineEachWithTheirTitleAndButtons)
{
    // Expected values are written out by hand, not taken from the page itself. Upload and Update
    // carry a Cancel button as well; the other five have OK alone.
    const struct {
        HtmlPage page;
        const char* name;
        const char* title;
        long buttons;
    } pages[] = {
        {htmlpages::Upload(), "upload.htm", "Tarnel Upload In Progress Warning", wxOK | wxCANCEL},
        {htmlpages::About(), "about.htm", "About", wxOK},
        {htmlpages::AttachSkype(), "attachskype.htm", "Skype Access Denied", wxOK},
        {htmlpages::InstallSkype(), "installskype.htm", "Install Skype", wxOK},
        {htmlpages::UpdateSkype("2.0.0.72"), "updateskype.htm", "Update Skype", wxOK},
        {htmlpages::Update("1.4.0.0"), "update.htm", "Tarnel Install Update", wxOK | wxCANCEL},
        {htmlpages::IndexFail("/tmp/log.txt"), "indexfail.htm", "Fatal Error", wxOK},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.page.name, p.name);
        EXPECT_EQ(p.page.title, p.title);
        EXPECT_EQ(p.page.buttons, p.buttons);
        EXPECT_FALSE(p.page.html.Contains("\n"));
        EXPECT_TRUE(p.page.html.StartsWith(kHead));
        EXPECT_TRUE(p.page.html.EndsWith(kTail));
    }
}

TEST_F(HtmlWinTest, PageTextsFollowTheTemplate)
{
    // The spaces are part of the expected text: pages are compared character by character, and the
    // template's indentation remains in the single line.
    const wxString logo = "        <td align=center> <img src=\"memory:logo.png\"><hr></td>";
    // Rebuilds a whole page from the three parts that vary: the two leading breaks, the logo cell
    // and the text. With breaks false the table tag follows the head directly.
    const auto page = [&](bool breaks, const wxString& logoCell, const wxString& text) {
        return wxString(kHead) + (breaks ? "<br><br>" : "") + "<table>    <tr>" + logoCell
             + "    </tr>    <tr>        <td align=center nowrap>" + text + "</td>    </tr>" + kTail;
    };
    EXPECT_EQ(htmlpages::Upload().html,
              page(false, logo,
                   " An upload is in progress!<br />If you exit the upload will be aborted and has to "
                   "be manually uploaded again.<br />"));
    // This page has a space between the image and the rule, so its logo cell is spelled out
    // instead of reusing the common one.
    EXPECT_EQ(htmlpages::AttachSkype().html,
              page(false, "        <td align=center> <img src=\"memory:logo.png\"> <hr></td>",
                   "Please allow Tarnel to access Skype to continue.<br><br>The permissions can be "
                   "changed from<br>Tools Menu &gt; Options &gt; Advanced &gt; Manage other programs "
                   "access to Skype.<br>"));
    const wxString here = wxString("<a href=\"") + htmlpages::kSkypeDownloadUrl + "\">here</a>";
    EXPECT_EQ(htmlpages::InstallSkype().html,
              page(false, logo,
                   "Skype was not found on this system.<br>Please download and install the latest "
                   "version of Skype from " + here + ".<br>"));
    EXPECT_EQ(htmlpages::UpdateSkype("2.0.0.72").html,
              page(false, logo,
                   "Your version of Skype, 2.0.0.72 is not supported.<br>Please upgrade to the latest "
                   "version of Skype from " + here + ".<br>"));
    EXPECT_EQ(htmlpages::Update("1.4.0.0").html,
              page(true, logo,
                   "Version 1.4.0.0 of Tarnel has been downloaded.<br />Please click OK to install it.<br />"));
    // The log path /tmp/My log.txt has to appear as a file URL with its space written as %20, or
    // the link would not match.
    const wxString failText =
        "Fatal error while trying to load the index file.<br>Please <a href='http://service.test/contactus'>"
        "contact support</a> to resolve this issue. Click <a href='file:///tmp/My%20log.txt'>here</a> to get "
        "the log file.<br>";
    EXPECT_EQ(htmlpages::IndexFail("/tmp/My log.txt").html,
              page(true, "        <td align=center> <img src='memory:logo.png'><hr /></td>", failText));
    // Passing true changes just the end of the image tag, from '> to ' />; the text stays the
    // same.
    EXPECT_EQ(htmlpages::IndexFail("/tmp/My log.txt", true).html,
              page(true, "        <td align=center> <img src='memory:logo.png' /><hr /></td>", failText));
}

// This page has several rows, so it is checked by its pieces and not against the one-row template.
// Rows are counted by the number of replacements Replace reports, on a copy because Replace alters
// its string.
TEST_F(HtmlWinTest, AboutPageLinksTheLogoAndTheBlog)
{
    const wxString html = htmlpages::About().html;
    EXPECT_TRUE(html.StartsWith("<html><body><center><br><br><table>"));
    EXPECT_TRUE(html.Contains("<a href=\"http://service.test\"><img src=\"memory:logo.png\""));
    EXPECT_TRUE(html.Contains("<a href=\"http://service.test/blog\">Visit our Blog</a>"));
    // Three rows: logo and description, version and rights, the blog.
    EXPECT_EQ(wxString(html).Replace("<tr>", ""), 3u);
    EXPECT_TRUE(html.EndsWith("</table></center></body></html>"));
}

TEST_F(HtmlWinTest, ShowsThePageFromMemoryOnlyWhileItIsUp)
{
    struct Case {
        const char* what;
        int button;   // 0: the close box
        int result;
    } const cases[] = {
        {"OK", wxID_OK, wxID_OK},
        {"Cancel", wxID_CANCEL, wxID_CANCEL},
        {"close box", 0, wxID_CANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled in by the callback while the dialog is up and checked after it has closed, when
        // the files must be gone again.
        bool pageThere = false;
        bool logoThere = false;
        wxString text;
        wxString title;
        // Has to be queued before ShowHtmlPage, which does not return until the dialog is
        // answered. Capturing by reference works because these locals outlive that call.
        guitest::ActOnModal([&](wxDialog* dialog) {
            pageThere = memfiles::Exists("upload.htm");
            logoThere = memfiles::Exists("logo.png");
            title = dialog->GetTitle();
            if (auto* window = dynamic_cast<QMXHtmlWin*>(dialog))
                text = window->HtmlView()->ToText();
            EXPECT_TRUE(guitest::AnswerDialog(dialog, c.button));
        });
        // The close box must give the same result as Cancel, so a caller needs to handle just two
        // answers.
        EXPECT_EQ(ShowHtmlPage(htmlpages::Upload(), Host()), c.result);
        EXPECT_TRUE(pageThere);
        EXPECT_TRUE(logoThere);
        EXPECT_EQ(title, "Tarnel Upload In Progress Warning");
        // Rendered, not shown as source.
        EXPECT_TRUE(text.Contains("An upload is in progress!"));
        EXPECT_FALSE(text.Contains("<td"));
        // The loop shows the same page three times, so each round also proves that the previous
        // one's removal does not hinder adding the files again.
        EXPECT_FALSE(memfiles::Exists("upload.htm"));
        EXPECT_FALSE(memfiles::Exists("logo.png"));
    }
}

// With no Cancel button in the dialog, closing it must still not be taken for OK.
TEST_F(HtmlWinTest, CloseBoxCancelsEvenWithOnlyOK)
{
    guitest::ActOnModal([](wxDialog* dialog) {
        EXPECT_EQ(dialog->FindWindow(wxID_CANCEL), nullptr);
        dialog->Close();
    });
    EXPECT_EQ(ShowHtmlPage(htmlpages::AttachSkype(), Host()), wxID_CANCEL);
}

TEST_F(HtmlWinTest, LinksOpenElsewhereAndTheWindowStays)
{
    bool stillModal = false;
    wxString openedPage;
    guitest::ActOnModal([&](wxDialog* dialog) {
        auto* window = dynamic_cast<QMXHtmlWin*>(dialog);
        ASSERT_NE(window, nullptr);
        window->HtmlView()->OnHTMLLinkClicked(wxHtmlLinkInfo("http://service.test/contactus"));
        // Read right after the click and before EndModal, since both would be false once the
        // dialog has ended.
        stillModal = dialog->IsModal() && dialog->IsShown();
        openedPage = window->HtmlView()->GetOpenedPage();
        // Ends the dialog by hand: the link leaves it open, and ShowHtmlPage would otherwise keep
        // waiting.
        dialog->EndModal(wxID_OK);
    });
    ShowHtmlPage(htmlpages::IndexFail("/tmp/log.txt"), Host());
    EXPECT_EQ(m_opened, std::vector<wxString>{"http://service.test/contactus"});
    EXPECT_TRUE(stillModal);
    // The view must still hold its own page, which shows that the link was passed to the host and
    // not loaded in place.
    EXPECT_EQ(openedPage, "memory:indexfail.htm");
}

TEST_F(HtmlWinTest, WindowFitsItsPage)
{
    // The window is built directly here, without ShowHtmlPage, so the test has to add the logo and
    // the page itself before the constructor is given the memory address.
    memfiles::AddPng("logo.png", EmbeddedImage("logo.png"));
    const HtmlPage page = htmlpages::AttachSkype();
    memfiles::AddHtml(page.name, page.html);
    auto* window = new QMXHtmlWin("memory:" + page.name, page.title, page.buttons);
    window->Show();
    guitest::Flush();

    wxHtmlWindow* view = window->HtmlView();
    EXPECT_EQ(view->GetName(), "htmlWindow");
    EXPECT_EQ(window->GetName(), "Tarnel");
    const wxHtmlContainerCell* laidOut = view->GetInternalRepresentation();
    // The view is exactly as large as the laid-out content, leaving neither a cut edge nor spare
    // room.
    EXPECT_EQ(view->GetSize(), wxSize(laidOut->GetWidth(), laidOut->GetHeight()));
    // The long permissions line does not fit 380 pixels: the view widened.
    EXPECT_GT(view->GetSize().GetWidth(), 380);
    EXPECT_NE(window->FindWindow("staticLine"), nullptr);
    EXPECT_NE(window->FindWindow(wxID_OK), nullptr);
    EXPECT_TRUE(wxRect(wxPoint(0, 0), window->GetClientSize()).Contains(view->GetRect()));

    // Destroying a top-level window is deferred, so the flush lets it go before its files are
    // removed from memory.
    window->Destroy();
    guitest::Flush();
    memfiles::Remove(page.name);
    memfiles::Remove("logo.png");
}

// Adding the same name twice needs two removals: after two adds and one removal the logo is still
// there, and the second removal deletes it. Closing one window therefore leaves the other's
// picture in place.
TEST_F(HtmlWinTest, TwoWindowsShareTheLogo)
{
    memfiles::AddPng("logo.png", EmbeddedImage("logo.png"));
    memfiles::AddPng("logo.png", EmbeddedImage("logo.png"));
    memfiles::Remove("logo.png");
    EXPECT_TRUE(memfiles::Exists("logo.png"));
    memfiles::Remove("logo.png");
    EXPECT_FALSE(memfiles::Exists("logo.png"));
}

}  // namespace
