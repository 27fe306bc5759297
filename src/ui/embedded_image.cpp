/*
 * Looks up a compiled-in PNG by name and decodes it straight from its bytes through a memory
 * stream.
 */
#include "ui/embedded_image.h"

#include <wx/mstream.h>

#include "resources/embedded_file.h"

wxImage EmbeddedImage(const char* name)
{
    const tarnel::EmbeddedFile* file = tarnel::FindEmbeddedFile(name);
    if (!file)
        return wxImage();
    wxMemoryInputStream stream(file->data, file->size);
    return wxImage(stream, wxBITMAP_TYPE_PNG);
}
