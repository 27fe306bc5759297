// Composing a badge over the tray image: the weighted mix per pixel and the
// two refusals that keep the base picture.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/image_blend.h"

namespace {

// Runs BlendImages on 1x1 pictures with hand-worked results, on a 16x16 picture whose pixels
// differ by position, and on operands it turns down. OnePixel builds both operands of a PixelCase
// row, and an alpha of -1 leaves the image without an alpha channel, so one int carries both the
// value and whether the channel exists. The same -1 in the expected values means that the result
// must have no channel. The refusal rows share one base picture and pair each unusable overlay
// with the log line it causes.
wxImage OnePixel(unsigned char r, unsigned char g, unsigned char b, int alpha = -1)
{
    wxImage image(1, 1);
    image.SetRGB(0, 0, r, g, b);
    // The channel has to exist before SetAlpha can write to it, so InitAlpha comes first. Zero
    // passes this test, which lets a row ask for a fully transparent pixel.
    if (alpha >= 0) {
        image.InitAlpha();
        image.SetAlpha(0, 0, static_cast<unsigned char>(alpha));
    }
    return image;
}

struct PixelCase {
    const char* what;
    int overlay[4];     // r, g, b, a
    int base[4];        // r, g, b, a (-1: no alpha channel)
    // The result has an alpha channel only when this is true and the base has one; the last two
    // rows switch off one condition each.
    bool blendAlpha;
    int expected[4];    // r, g, b, a (-1: no alpha channel)
};

// Expected values worked out by hand: channel = over * a/255 + base * (255-a)/255,
// cut toward zero.
const PixelCase kPixelCases[] = {
    {"transparent overlay keeps the base", {200, 100, 50, 0}, {10, 20, 30, 77}, true, {10, 20, 30, 77}},
    {"opaque overlay replaces the base", {200, 100, 50, 255}, {10, 20, 30, 77}, true, {200, 100, 50, 255}},
    // 200*128/255 = 100.39; 100*128/255 + 255*127/255 = 50.20 + 127 = 177.20;
    // 50*128/255 + 10*127/255 = 25.10 + 4.98 = 30.08; alpha 128*128/255 + 64*127/255 = 64.25 + 31.87
    {"half alpha mixes and cuts toward zero", {200, 100, 50, 128}, {0, 255, 10, 64}, true, {100, 177, 30, 96}},
    // 255*51/255 + 0 = 51; 0 + 200*204/255 = 160; 9*51/255 + 250*204/255 = 1.8 + 200 = 201.8;
    // alpha 51*51/255 + 255*204/255 = 10.2 + 204
    {"a fifth of the overlay", {255, 0, 9, 51}, {0, 200, 250, 255}, true, {51, 160, 201, 214}},
    {"no alpha in the result unless asked", {200, 100, 50, 128}, {0, 255, 10, 64}, false, {100, 177, 30, -1}},
    {"no alpha in the result when the base has none", {200, 100, 50, 128}, {0, 255, 10, -1}, true, {100, 177, 30, -1}},
};

TEST(BlendImages, MixesEachPixelByTheOverlaysAlpha)
{
    for (const PixelCase& c : kPixelCases) {
        SCOPED_TRACE(c.what);
        const wxImage overlay = OnePixel(c.overlay[0], c.overlay[1], c.overlay[2], c.overlay[3]);
        const wxImage base = OnePixel(c.base[0], c.base[1], c.base[2], c.base[3]);
        const wxImage result = BlendImages(overlay, base, c.blendAlpha);
        ASSERT_TRUE(result.IsOk());
        EXPECT_EQ(result.GetRed(0, 0), c.expected[0]);
        EXPECT_EQ(result.GetGreen(0, 0), c.expected[1]);
        EXPECT_EQ(result.GetBlue(0, 0), c.expected[2]);
        EXPECT_EQ(result.HasAlpha(), c.expected[3] >= 0);
        // wxImage has no alpha to read without the channel, so the value is compared only where
        // one is expected.
        if (c.expected[3] >= 0) {
            EXPECT_EQ(result.GetAlpha(0, 0), c.expected[3]);
        }
    }
}

TEST(BlendImages, BlendsEveryPixelOfTheImage)
{
    // A 16x16 overlay that is opaque only in its lower-right quarter, like a badge.
    wxImage overlay(16, 16);
    overlay.InitAlpha();
    wxImage base(16, 16);
    base.InitAlpha();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            overlay.SetRGB(x, y, 255, 0, 0);
            // Both coordinates must reach 8, so 64 of the 256 pixels are opaque. Mixing up width
            // and height or stopping early would show in the corner.
            overlay.SetAlpha(x, y, x >= 8 && y >= 8 ? 255 : 0);
            // The blue ramp ends at 15 * 16 = 240, which still fits an unsigned char, and gives
            // each column its own value, so a pixel taken from the wrong column is noticed.
            base.SetRGB(x, y, 0, 0, static_cast<unsigned char>(x * 16));
            base.SetAlpha(x, y, 255);
        }
    }
    const wxImage result = BlendImages(overlay, base, true);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool badge = x >= 8 && y >= 8;
            EXPECT_EQ(result.GetRed(x, y), badge ? 255 : 0) << x << "," << y;
            EXPECT_EQ(result.GetBlue(x, y), badge ? 0 : x * 16) << x << "," << y;
        }
    }
}

struct RefusalCase {
    const char* what;
    wxImage overlay;
    const char* logged;
};

TEST(BlendImages, RefusesMismatchedSizesAndOverlaysWithoutAlpha)
{
    wxImage base(16, 16);
    base.SetRGB(wxRect(0, 0, 16, 16), 10, 20, 30);
    base.InitAlpha();
    // Only the width differs here and only the height in the next overlay, so each dimension is
    // shown to count by itself.
    wxImage wide(17, 16);
    wide.InitAlpha();
    wxImage tall(16, 15);
    tall.InitAlpha();
    // The size matches and InitAlpha is left out, so the missing channel is the one reason to
    // refuse.
    const wxImage opaque(16, 16);

    const RefusalCase cases[] = {
        {"wider overlay", wide, "size mismatch while blending"},
        {"shorter overlay", tall, "size mismatch while blending"},
        {"overlay without alpha", opaque, "cannot blend without alpha"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Created anew for each row, so the single line expected below belongs to this call.
        testsupport::CapturedLog log;
        wxImage result = BlendImages(c.overlay, base, true);
        ASSERT_TRUE(result.IsOk());
        EXPECT_EQ(result.GetSize(), base.GetSize());
        EXPECT_EQ(result.GetBlue(3, 3), 30);
        EXPECT_TRUE(result.HasAlpha());
        // A copy: changing it leaves the base alone.
        result.SetRGB(3, 3, 1, 2, 3);
        EXPECT_EQ(base.GetBlue(3, 3), 30);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, wxLOG_Error);
        EXPECT_EQ(lines[0].text, c.logged);
    }
}

}  // namespace
