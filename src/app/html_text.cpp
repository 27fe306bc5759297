/*
 * Replaces the five characters special to HTML with entities, both quotes included, so the result
 * also fits inside a quoted attribute.
 */
#include "app/html_text.h"

wxString HtmlText(const wxString& text)
{
    wxString escaped;
    for (wxUniChar c : text) {
        switch (c.GetValue()) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}
