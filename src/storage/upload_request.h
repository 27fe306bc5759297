#pragma once
// What the uploader needs to upload one recording of the library: the
// record and what the online service is told about it. The recorder hands
// one over for a new recording; the MP3 converter keeps one for a file it is
// converting before the upload (SetPostUpload) and hands it on with the MP3.
#include <wx/filename.h>
#include <wx/string.h>

struct UploadRequest {
    long recordId = 0;
    wxFileName file;
    wxString tags;
    long duration = 0;
    wxString userHandle;
    wxString timestamp;
    int callType = 0;
    wxString notes;
    // What the user gave with an upload from the browser front end.
    wxString emailList;
    wxString message;
    long sc = 0;
    // Failures and the queueing are also shown as notices.
    bool notify = false;
};
