/*
 * Mixes two images of equal size pixel by pixel, with the overlay's alpha as the weight of the
 * overlay and the rest as the weight of the base. Unusable input is answered with a copy of base
 * before any pixel is read.
 */
#include "ui/image_blend.h"

#include <wx/log.h>

namespace {

// Truncates toward zero, as the channel values are never negative.
unsigned char Mix(unsigned char over, float wOver, unsigned char under, float wUnder)
{
    return static_cast<unsigned char>(over * wOver + under * wUnder);
}

}  // namespace

wxImage BlendImages(const wxImage& overlay, const wxImage& base, bool blendAlpha)
{
    if (overlay.GetWidth() != base.GetWidth() || overlay.GetHeight() != base.GetHeight()) {
        wxLogError("size mismatch while blending");
        return base.Copy();
    }
    if (!overlay.HasAlpha()) {
        wxLogError("cannot blend without alpha");
        return base.Copy();
    }
    const int width = base.GetWidth();
    const int height = base.GetHeight();
    // The pixels are left uninitialised because the loop writes each of them.
    wxImage result(width, height, false);
    const bool withAlpha = blendAlpha && base.HasAlpha();
    if (withAlpha)
        result.InitAlpha();

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char a = overlay.GetAlpha(x, y);
            // The two weights add up to one. With alpha 128, an overlay red of 200 over a base red
            // of 100 gives about 150.2, stored as 150.
            const float wO = a / 255.0f;
            const float wB = (255 - a) / 255.0f;
            result.SetRGB(x, y,
                          Mix(overlay.GetRed(x, y), wO, base.GetRed(x, y), wB),
                          Mix(overlay.GetGreen(x, y), wO, base.GetGreen(x, y), wB),
                          Mix(overlay.GetBlue(x, y), wO, base.GetBlue(x, y), wB));
            if (withAlpha)
                result.SetAlpha(x, y, Mix(a, wO, base.GetAlpha(x, y), wB));
        }
    }
    return result;
}
