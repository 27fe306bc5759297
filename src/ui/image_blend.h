#pragma once
// Composing a tray badge over the tray image.
#include <wx/image.h>

// A new image: overlay drawn over base, weighted by the overlay's alpha.
// The result has an alpha channel only when blendAlpha is set and base has
// one. Images of different sizes or an overlay without alpha log an error
// and give a copy of base, so the caller still has a picture to show.
wxImage BlendImages(const wxImage& overlay, const wxImage& base, bool blendAlpha);
