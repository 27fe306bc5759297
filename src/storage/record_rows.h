#pragma once
// Pieces shared by the operations on the records table (records.cpp,
// records_query.cpp). Callers hold the database lock.
#include <vector>

#include <wx/string.h>
#include <wx/wxsqlite3.h>

namespace storage {

void BindId(wxSQLite3Statement& statement, int index, long id);
// Deletes the row with the id; the number of rows deleted (0 or 1).
int DeleteRow(wxSQLite3Database& db, long id);

// Splits text at each of the separator characters, drops the leading white
// space of every piece and the empty pieces, and appends to kept each piece
// not in it yet (exact comparison), in order.
void AddDistinctPieces(const wxString& text, const wxString& separators, std::vector<wxString>& kept);

}  // namespace storage
