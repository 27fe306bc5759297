#pragma once
// Decoding the pictures compiled into the program (src/resources).
#include <wx/image.h>

// The embedded PNG of that name, decoded; an invalid image when there is
// none or it cannot be decoded (the PNG handler must be registered).
wxImage EmbeddedImage(const char* name);
