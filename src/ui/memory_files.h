#pragma once
// Files in the toolkit's in-memory file system ("memory:<name>"), which the
// HTML views load pages and pictures from. A name may be wanted by several
// windows at once (two message windows both showing the logo): each Add is
// matched by one Remove, and the file goes when the last user removes it.
// GUI thread only.
#include <wx/image.h>
#include <wx/string.h>

namespace memfiles {

// Registers the memory file-system handler once.
void EnsureHandler();

// Adds an image as PNG, or an HTML page (served as text/html so the view
// renders it instead of showing its source).
void AddPng(const wxString& name, const wxImage& image);
void AddHtml(const wxString& name, const wxString& html);
void Remove(const wxString& name);

// Whether "memory:<name>" resolves.
bool Exists(const wxString& name);

}  // namespace memfiles
