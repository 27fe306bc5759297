#include "platform/utf8_names.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

#include <wx/strconv.h>

namespace platform {

void UseUtf8Names()
{
    if (!std::setlocale(LC_CTYPE, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    static wxMBConvUTF8 names(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    wxConvFileName = &names;
}

}  // namespace platform
