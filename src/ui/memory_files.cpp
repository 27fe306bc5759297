#include "ui/memory_files.h"

#include <map>
#include <memory>

#include <wx/filesys.h>
#include <wx/fs_mem.h>

namespace memfiles {
namespace {

// How many users each name has; names added by other code are not counted
// and never removed here.
std::map<wxString, int>& Users()
{
    static std::map<wxString, int> users;
    return users;
}

// True when the caller should add the file now.
bool FirstUser(const wxString& name)
{
    auto& users = Users();
    auto it = users.find(name);
    if (it != users.end()) {
        ++it->second;
        return false;
    }
    if (Exists(name))
        return false;  // someone else's: use it as it is
    users[name] = 1;
    return true;
}

}  // namespace

void EnsureHandler()
{
    if (!wxFileSystem::HasHandlerForPath("memory:x"))
        wxFileSystem::AddHandler(new wxMemoryFSHandler);
}

bool Exists(const wxString& name)
{
    EnsureHandler();
    wxFileSystem fs;
    std::unique_ptr<wxFSFile> file(fs.OpenFile("memory:" + name));
    return file != nullptr;
}

void AddPng(const wxString& name, const wxImage& image)
{
    EnsureHandler();
    if (FirstUser(name))
        wxMemoryFSHandler::AddFile(name, image, wxBITMAP_TYPE_PNG);
}

void AddHtml(const wxString& name, const wxString& html)
{
    EnsureHandler();
    if (FirstUser(name))
        wxMemoryFSHandler::AddFileWithMimeType(name, html, "text/html");
}

void Remove(const wxString& name)
{
    auto& users = Users();
    auto it = users.find(name);
    if (it == users.end())
        return;
    if (--it->second > 0)
        return;
    users.erase(it);
    wxMemoryFSHandler::RemoveFile(name);
}

}  // namespace memfiles
