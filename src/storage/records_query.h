#pragma once
// What the browser front end asks for when it lists the library: a page of
// records with a free-text search, one "advanced search" filter and a sort
// order (QMXDB::QueryRecords), and the texts that the record objects show.
#include <string>

#include <wx/defs.h>
#include <wx/string.h>

struct RecordsQuery {
    int page = 0;      // counted from 0; a negative page reads as 0
    int sort = 0;      // 0 id DESC, 1 id ASC, 2/3 duration ASC/DESC, 4/5 size ASC/DESC; others 0
    wxString search;   // found in tags, name or notes; empty for none
    wxString filter;   // "du", "sz", "up", "dt", "rb", "ty"; empty for none
    wxString value;    // du, sz: a number (its leading digits); dt, rb: the text to find
    wxString unit;     // du: h / m / seconds; sz: k / m / bytes (by the first letter)
    wxString op;       // du, sz: < <= = >= > <> !=; up, ty: the wanted value, e.g. "1"
    int pageSize = 0;  // rows per page; below 1 gives an empty page
    wxString id;       // one record's id; empty for none, not a number names none
};

namespace storage {

// A file size as the record objects show it: "512 B" below 1024 bytes, then
// two decimals of kB, MB, GB or TB (units of 1024); "Not Available" for 0.
std::string SizeText(wxLongLong_t bytes);
// Seconds as hours:minutes:seconds, two digits at least each, the hours not
// wrapped at 24: 3725 gives "01:02:05", 90000 "25:00:00".
std::string DurationText(wxLongLong_t seconds);

}  // namespace storage
