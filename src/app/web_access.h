#pragma once
// The access key of the local web API and the addresses of the front end's
// pages, which carry it.
//
// Any web page the user visits can make the browser load the local API's
// addresses as scripts. The API therefore answers only requests that carry
// this run's key, a random 128-bit number made once per process. The front
// end's pages learn it from the fragment of their own address ("#k=..."),
// which a browser never sends to a server nor in a Referer, and pass it on
// in every request to the API.
//
// Threads: any thread.
#include <wx/string.h>

namespace webaccess {

// This run's key: 32 lower-case hexadecimal digits.
const wxString& AccessKey();

// True when key is this run's key (compared in constant time).
bool IsAccessKey(const wxString& key);

// The address of the front end's page (for example "records.php"), served
// by the local web API itself so that the key never leaves the machine and
// the library works offline:
// "http://127.0.0.1:<port>/local/<page>?v=<version>&p=<port><query>#k=<key>".
// query, when not empty, is appended as given and starts with "&".
wxString FrontEndPageUrl(const wxString& page, long httpPort, const wxString& query = wxString());

}  // namespace webaccess
