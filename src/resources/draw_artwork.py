#!/usr/bin/python3
"""Draw Tarnel's artwork: tray mark and badges, popup icon and background,
logo, toolbar pictures and the level-meter pictures.

The PNG files written here are committed; the build only embeds their bytes.
Run this script after changing a drawing, then commit the PNGs it rewrites.

    /usr/bin/python3 src/resources/draw_artwork.py            # PNGs only
    /usr/bin/python3 src/resources/draw_artwork.py --gallery  # PNGs + docs/artwork.png

Needs (Debian): python3-cairo python3-gi python3-gi-cairo gir1.2-pango-1.0
fonts-inter fonts-dejavu-core.

Every picture is drawn in pixel units with its shapes placed on whole or half
pixels on purpose, so that straight edges stay crisp at 1:1.
"""

import argparse
import math
import os
import struct
import sys

import cairo
import gi

gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Pango, PangoCairo  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_GALLERY = os.path.normpath(os.path.join(HERE, "..", "..", "docs", "artwork.png"))

LOGO_FONT = "Inter"
UI_FONT = "DejaVu Sans"
MONO_FONT = "DejaVu Sans Mono"


def hexcolor(value, alpha=1.0):
    value = value.lstrip("#")
    r, g, b = (int(value[i:i + 2], 16) / 255.0 for i in (0, 2, 4))
    return (r, g, b, alpha)


# One palette for everything. The brand blue keeps clear of the green, orange
# and red used by the badges so a badge never blends into the mark under it.
BRAND_TOP = hexcolor("#4C8DF0")
BRAND_BOTTOM = hexcolor("#2A5BCB")
BRAND_RIM = hexcolor("#1F45A0")
BRAND_TEXT = hexcolor("#1B2740")

SLATE_TOP = hexcolor("#65707F")
SLATE_BOTTOM = hexcolor("#3C4654")
SLATE_EDGE = hexcolor("#2A313B")

RED_TOP = hexcolor("#F0544C")
RED_BOTTOM = hexcolor("#C9221B")
RED_EDGE = hexcolor("#8E1712")

GREEN = hexcolor("#22A045")
ORANGE_TOP = hexcolor("#FFB836")
ORANGE_BOTTOM = hexcolor("#F08A12")
INK = hexcolor("#2B2118")

AMBER_TOP = hexcolor("#FFD874")
AMBER_BOTTOM = hexcolor("#F4B13C")
AMBER_BACK = hexcolor("#E39B2B")
AMBER_EDGE = hexcolor("#A86B12")

WHITE = (1.0, 1.0, 1.0, 1.0)

# Popup background: the program treats pure white as "outside the window",
# so the outside must be exactly white and nothing inside may be.
POPUP_SIZE = (284, 107)
POPUP_RADIUS = 9
POPUP_BORDER = (120, 80, 40)
POPUP_CREAM = (255, 255, 252)
POPUP_CLOSE_CENTER = (284 - 16.5, 16.5)
POPUP_CLOSE_RADIUS = 7.0


# ---------------------------------------------------------------- helpers

def new_surface(w, h, alpha=True):
    fmt = cairo.FORMAT_ARGB32 if alpha else cairo.FORMAT_RGB24
    surface = cairo.ImageSurface(fmt, w, h)
    return surface, cairo.Context(surface)


def rounded_rect(ctx, x, y, w, h, r):
    r = min(r, w / 2.0, h / 2.0)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def vgrad(y0, y1, top, bottom):
    grad = cairo.LinearGradient(0, y0, 0, y1)
    grad.add_color_stop_rgba(0, *top)
    grad.add_color_stop_rgba(1, *bottom)
    return grad


def fill_and_edge(ctx, fill, edge, edge_width=1.0):
    """Fill the current path, then stroke it inside its own outline."""
    ctx.save()
    if isinstance(fill, cairo.Pattern):
        ctx.set_source(fill)
    else:
        ctx.set_source_rgba(*fill)
    ctx.fill_preserve()
    ctx.clip_preserve()
    ctx.set_source_rgba(*edge)
    ctx.set_line_width(edge_width * 2)
    ctx.stroke()
    ctx.restore()
    ctx.new_path()


def text_layout(ctx, text, family, weight, px, letter_spacing=0):
    layout = PangoCairo.create_layout(ctx)
    options = cairo.FontOptions()
    options.set_antialias(cairo.ANTIALIAS_GRAY)
    options.set_hint_style(cairo.HINT_STYLE_SLIGHT)
    options.set_hint_metrics(cairo.HINT_METRICS_OFF)
    PangoCairo.context_set_font_options(layout.get_context(), options)
    desc = Pango.FontDescription()
    desc.set_family(family)
    desc.set_weight(weight)
    desc.set_absolute_size(px * Pango.SCALE)
    layout.set_font_description(desc)
    if letter_spacing:
        attrs = Pango.AttrList()
        attrs.insert(Pango.attr_letter_spacing_new(int(letter_spacing * Pango.SCALE)))
        layout.set_attributes(attrs)
    layout.set_text(text, -1)
    return layout


def ink_extents(layout):
    ink, _logical = layout.get_pixel_extents()
    return ink.x, ink.y, ink.width, ink.height


def check_font(family):
    """Fail loudly instead of silently rendering the logo in a fallback font."""
    fontmap = PangoCairo.FontMap.get_default()
    names = {f.get_name() for f in fontmap.list_families()}
    if family not in names:
        sys.exit(f"font family '{family}' is not installed (Debian: fonts-inter / fonts-dejavu-core)")


# ---------------------------------------------------------------- product mark

# The mark is a blue disc with three white level bars (short, tall, short).
# Bar sizes are chosen per pixel size so every bar edge lands on the pixel grid:
# the middle bar is centred on the disc, so bar width must share the parity of
# the disc size, and so must the bar heights.
MARK_GEOMETRY = {
    16: dict(bar=2, gap=1, tall=10, short=6, cap=0.6, rim=0.0),
    32: dict(bar=4, gap=2, tall=18, short=10, cap=2.0, rim=1.0),
    41: dict(bar=5, gap=3, tall=23, short=13, cap=2.5, rim=1.0),
    48: dict(bar=6, gap=3, tall=26, short=14, cap=3.0, rim=1.0),
}


def draw_mark(ctx, x, y, size):
    geo = MARK_GEOMETRY[size]
    cx, cy, r = x + size / 2.0, y + size / 2.0, size / 2.0

    ctx.save()
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.set_source(vgrad(y, y + size, BRAND_TOP, BRAND_BOTTOM))
    ctx.fill()

    if geo["rim"]:
        # Darker rim keeps the disc's edge defined on light backgrounds.
        ctx.arc(cx, cy, r - geo["rim"] / 2.0, 0, 2 * math.pi)
        ctx.set_line_width(geo["rim"])
        ctx.set_source_rgba(*BRAND_RIM[:3], 0.55)
        ctx.stroke()
        # Soft highlight on the upper half.
        ctx.arc(cx, cy, r - geo["rim"] * 1.5, 0, 2 * math.pi)
        ctx.clip()
        ctx.arc(cx, cy - r * 0.95, r * 1.05, 0, 2 * math.pi)
        hl = cairo.LinearGradient(0, y, 0, cy)
        hl.add_color_stop_rgba(0, 1, 1, 1, 0.22)
        hl.add_color_stop_rgba(1, 1, 1, 1, 0.0)
        ctx.set_source(hl)
        ctx.fill()
        ctx.reset_clip()

    bar, gap = geo["bar"], geo["gap"]
    x0 = cx - (3 * bar + 2 * gap) / 2.0
    for i, h in enumerate((geo["short"], geo["tall"], geo["short"])):
        rounded_rect(ctx, x0 + i * (bar + gap), cy - h / 2.0, bar, h, geo["cap"])
    ctx.set_source_rgba(*WHITE)
    ctx.fill()
    ctx.restore()


def draw_tray():
    s, ctx = new_surface(16, 16)
    draw_mark(ctx, 0, 0, 16)
    return s


def draw_mark_icon(size):
    s, ctx = new_surface(size, size)
    draw_mark(ctx, 0, 0, size)
    return s


# ---------------------------------------------------------------- badges
# Badges are composited over tray.png by the program. Each mark stays inside
# the lower-right quarter (pixels 8..15) and carries a white outline so it
# stays readable over the blue disc.

def badge_surface():
    s, ctx = new_surface(16, 16)
    ctx.rectangle(8, 8, 8, 8)
    ctx.clip()
    return s, ctx


def draw_badge_connected():
    s, ctx = badge_surface()
    # Centre line of the tick; the 3.8 px white stroke underneath is the
    # outline and just fits the 8..16 box.
    pts = [(9.9, 12.2), (11.9, 14.1), (14.1, 10.0)]
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    for width, color in ((3.8, WHITE), (2.0, GREEN)):
        ctx.move_to(*pts[0])
        for p in pts[1:]:
            ctx.line_to(*p)
        ctx.set_line_width(width)
        ctx.set_source_rgba(*color)
        ctx.stroke()
    return s


def triangle_path(ctx, apex, half_base, base_y, r):
    ax, ay = apex
    pts = [(ax, ay), (ax + half_base, base_y), (ax - half_base, base_y)]
    # Each corner is cut back by r along both edges and joined with a curve.
    n = len(pts)
    ctx.new_path()
    for i in range(n):
        p0, p1, p2 = pts[i - 1], pts[i], pts[(i + 1) % n]
        a = _toward(p1, p0, r)
        b = _toward(p1, p2, r)
        if i == 0:
            ctx.move_to(*a)
        else:
            ctx.line_to(*a)
        ctx.curve_to(*_lerp(a, p1, 0.55), *_lerp(b, p1, 0.55), *b)
    ctx.close_path()


def _toward(p, q, d):
    dx, dy = q[0] - p[0], q[1] - p[1]
    length = math.hypot(dx, dy)
    return (p[0] + dx * d / length, p[1] + dy * d / length)


def _lerp(a, b, t):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t)


def draw_badge_disconnected():
    s, ctx = badge_surface()
    # Centred on x = 12.5 so the 1 px "!" fills pixel column 12 exactly. The
    # base sits on the bottom edge of the image, where the tray disc is
    # already transparent, so only the sides and apex need the outline.
    apex, base, half = 9.0, 16.0, 3.6
    triangle_path(ctx, (12.5, apex), half, base, 0.7)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_line_width(2.0)
    ctx.set_source_rgba(*WHITE)
    ctx.stroke_preserve()
    ctx.set_source(vgrad(apex, base, ORANGE_TOP, ORANGE_BOTTOM))
    ctx.fill()
    ctx.set_source_rgba(*INK)
    ctx.rectangle(12, 11, 1, 2.5)
    ctx.fill()
    ctx.rectangle(12, 14, 1, 1)
    ctx.fill()
    return s


def draw_badge_recording():
    s, ctx = badge_surface()
    ctx.arc(12, 12, 4.0, 0, 2 * math.pi)
    ctx.set_source_rgba(*WHITE)
    ctx.fill()
    ctx.arc(12, 12, 3.0, 0, 2 * math.pi)
    ctx.set_source(vgrad(9, 15, RED_TOP, RED_BOTTOM))
    ctx.fill()
    return s


# ---------------------------------------------------------------- logo

def draw_logo():
    w, h = 220, 47
    s, ctx = new_surface(w, h)
    check_font(LOGO_FONT)

    mark = 41
    gap = 11
    layout = text_layout(ctx, "Tarnel", LOGO_FONT, Pango.Weight.BOLD, 40, letter_spacing=-0.4)
    ix, iy, iw, ih = ink_extents(layout)

    left = round((w - (mark + gap + iw)) / 2.0)
    top = (h - mark) // 2
    draw_mark(ctx, left, top, mark)

    # Centre the word's ink on the mark's centre line.
    tx = left + mark + gap - ix
    ty = top + mark / 2.0 - (iy + ih / 2.0)
    ctx.move_to(tx, round(ty))
    ctx.set_source_rgba(*BRAND_TEXT)
    PangoCairo.show_layout(ctx, layout)
    return s


# ---------------------------------------------------------------- popup background

def popup_shape(ctx, inset=0.0):
    w, h = POPUP_SIZE
    rounded_rect(ctx, inset, inset, w - 2 * inset, h - 2 * inset, POPUP_RADIUS - inset)


def draw_popup_bg():
    w, h = POPUP_SIZE
    s, ctx = new_surface(w, h, alpha=False)
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()

    def rgb255(c):
        return tuple(v / 255.0 for v in c)

    # The outer edge is drawn without anti-aliasing: the window shape made
    # from the white mask is all-or-nothing per pixel, so a soft outer edge
    # would only leave a pale fringe around the popup on dark desktops.
    ctx.set_antialias(cairo.ANTIALIAS_NONE)
    popup_shape(ctx)
    ctx.set_source_rgb(*rgb255(POPUP_BORDER))
    ctx.fill()

    # Inside edge of the border is anti-aliased; it only ever blends brown
    # with cream, never with white.
    ctx.set_antialias(cairo.ANTIALIAS_DEFAULT)
    popup_shape(ctx, inset=1.0)
    ctx.set_source_rgb(*rgb255(POPUP_CREAM))
    ctx.fill()

    # Close button: a brown circled cross in the top-right corner.
    cx, cy = POPUP_CLOSE_CENTER
    r = POPUP_CLOSE_RADIUS
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.set_source_rgb(*rgb255((246, 236, 222)))
    ctx.fill_preserve()
    ctx.set_line_width(1.0)
    ctx.set_source_rgb(*rgb255(POPUP_BORDER))
    ctx.stroke()
    arm = 2.9
    ctx.set_line_width(1.6)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.move_to(cx - arm, cy - arm)
    ctx.line_to(cx + arm, cy + arm)
    ctx.move_to(cx + arm, cy - arm)
    ctx.line_to(cx - arm, cy + arm)
    ctx.stroke()
    return s


# ---------------------------------------------------------------- toolbar pictures
# Shared style: vertical gradient fill, 1 px darker edge of the same hue,
# shapes inset 2-3 px from the 32x32 frame.

def draw_tool_start():
    s, ctx = new_surface(32, 32)
    ctx.arc(16, 16, 13, 0, 2 * math.pi)
    fill_and_edge(ctx, vgrad(3, 29, RED_TOP, RED_BOTTOM), RED_EDGE)
    ctx.arc(16, 16, 8.25, 0, 2 * math.pi)
    ctx.set_line_width(2.5)
    ctx.set_source_rgba(*WHITE)
    ctx.stroke()
    return s


def slate_block(ctx, x, y, w, h, r):
    """A rounded slate block with a darker edge and a faint top highlight."""
    rounded_rect(ctx, x, y, w, h, r)
    fill_and_edge(ctx, vgrad(y, y + h, SLATE_TOP, SLATE_BOTTOM), SLATE_EDGE)
    ctx.move_to(x + r, y + 1.5)
    ctx.line_to(x + w - r, y + 1.5)
    ctx.set_line_width(1)
    ctx.set_source_rgba(1, 1, 1, 0.22)
    ctx.stroke()


def draw_tool_pause():
    s, ctx = new_surface(32, 32)
    for x in (7, 18):
        slate_block(ctx, x, 5, 7, 22, 2)
    return s


def draw_tool_stop():
    s, ctx = new_surface(32, 32)
    slate_block(ctx, 6, 6, 20, 20, 3)
    return s


def draw_tool_browser():
    """Recordings library: a window with a blue title bar and a list of calls."""
    s, ctx = new_surface(32, 32)
    x, y, w, h = 3, 4, 26, 24
    rounded_rect(ctx, x, y, w, h, 2.5)
    fill_and_edge(ctx, vgrad(y, y + h, hexcolor("#FFFFFF"), hexcolor("#E9EDF3")), SLATE_EDGE)

    # Title bar.
    ctx.save()
    rounded_rect(ctx, x, y, w, h, 2.5)
    ctx.clip()
    ctx.rectangle(x, y, w, 7)
    ctx.set_source(vgrad(y, y + 7, BRAND_TOP, BRAND_BOTTOM))
    ctx.fill()
    ctx.restore()
    rounded_rect(ctx, x + 0.5, y + 0.5, w - 1, h - 1, 2.0)
    ctx.set_line_width(1)
    ctx.set_source_rgba(*SLATE_EDGE)
    ctx.stroke()
    ctx.move_to(x + 1, y + 7.5)
    ctx.line_to(x + w - 1, y + 7.5)
    ctx.set_source_rgba(*BRAND_RIM)
    ctx.stroke()
    # Window buttons.
    for i in range(3):
        rounded_rect(ctx, x + w - 5 - i * 3, y + 3, 2, 2, 0.6)
    ctx.set_source_rgba(1, 1, 1, 0.9)
    ctx.fill()

    # List rows: a blue bullet (a recording) and a grey line (its name).
    for i, length in enumerate((15, 11, 13)):
        ry = y + 11 + i * 4
        rounded_rect(ctx, x + 3, ry - 1, 3, 2, 0.6)
        ctx.set_source_rgba(*BRAND_BOTTOM)
        ctx.fill()
        rounded_rect(ctx, x + 9, ry - 1, length, 2, 1)
        ctx.set_source_rgba(*SLATE_TOP[:3], 0.75)
        ctx.fill()
    return s


def draw_tool_folder():
    s, ctx = new_surface(32, 32)
    # Back panel with its tab; straight edges on whole pixels.
    ctx.new_path()
    ctx.move_to(3, 8)
    ctx.arc(5, 8, 2, math.pi, 3 * math.pi / 2)
    ctx.line_to(11, 6)
    ctx.line_to(13, 8)
    ctx.line_to(27, 8)
    ctx.arc(27, 10, 2, -math.pi / 2, 0)
    ctx.line_to(29, 26)
    ctx.arc(27, 26, 2, 0, math.pi / 2)
    ctx.line_to(5, 28)
    ctx.arc(5, 26, 2, math.pi / 2, math.pi)
    ctx.close_path()
    fill_and_edge(ctx, AMBER_BACK, AMBER_EDGE)
    # Paper sheet peeking out.
    ctx.rectangle(6, 10, 20, 5)
    fill_and_edge(ctx, WHITE, hexcolor("#C9CED6"))
    # Front panel.
    rounded_rect(ctx, 3, 13, 26, 15, 2)
    fill_and_edge(ctx, vgrad(13, 28, AMBER_TOP, AMBER_BOTTOM), AMBER_EDGE)
    # Highlight along the front panel's top edge.
    ctx.move_to(5, 14.5)
    ctx.line_to(27, 14.5)
    ctx.set_line_width(1)
    ctx.set_source_rgba(1, 1, 1, 0.55)
    ctx.stroke()
    return s


# ---------------------------------------------------------------- level-meter pictures

def draw_speaker():
    s, ctx = new_surface(16, 16)
    # Box and cone as one shape, edges on whole pixels where they are straight.
    ctx.move_to(1, 5)
    ctx.line_to(5, 5)
    ctx.line_to(9, 1)
    ctx.line_to(9, 15)
    ctx.line_to(5, 11)
    ctx.line_to(1, 11)
    ctx.close_path()
    fill_and_edge(ctx, vgrad(1, 15, SLATE_TOP, SLATE_BOTTOM), SLATE_EDGE)
    # Two sound waves in the brand colour; their vertical middles land on
    # pixel columns 11 and 14.
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_width(1.25)
    ctx.set_source_rgba(*BRAND_RIM)
    for radius, spread in ((3.0, 0.62), (6.0, 0.70)):
        ctx.arc(8.5, 8, radius, -spread, spread)
        ctx.stroke()
    return s


def draw_microphone():
    s, ctx = new_surface(16, 16)
    # Capsule: columns 5..10, rows 0..9.
    rounded_rect(ctx, 5, 0, 6, 10, 3)
    fill_and_edge(ctx, vgrad(0, 10, SLATE_TOP, SLATE_BOTTOM), SLATE_EDGE)
    # Grille.
    ctx.set_line_width(1)
    ctx.set_source_rgba(1, 1, 1, 0.5)
    for gy in (3.5, 5.5, 7.5):
        ctx.move_to(7, gy)
        ctx.line_to(9, gy)
    ctx.stroke()
    # Holder: a U whose sides fill columns 3 and 12 and whose bottom fills row 11.
    ctx.set_source_rgba(*SLATE_EDGE)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.arc(8, 7, 4.5, -0.3, math.pi + 0.3)
    ctx.stroke()
    # Stem and base.
    ctx.rectangle(7, 12, 2, 2)
    ctx.fill()
    rounded_rect(ctx, 4, 14, 8, 2, 1)
    ctx.fill()
    return s


# ---------------------------------------------------------------- catalogue

# name -> (drawing function, (width, height), has alpha channel)
ARTWORK = [
    ("tray.png", draw_tray, (16, 16), True),
    ("badge_connected.png", draw_badge_connected, (16, 16), True),
    ("badge_disconnected.png", draw_badge_disconnected, (16, 16), True),
    ("badge_recording.png", draw_badge_recording, (16, 16), True),
    ("popup_icon.png", lambda: draw_mark_icon(48), (48, 48), True),
    ("logo.png", draw_logo, (220, 47), True),
    ("popup_bg.png", draw_popup_bg, POPUP_SIZE, False),
    ("tool_start.png", draw_tool_start, (32, 32), True),
    ("tool_pause.png", draw_tool_pause, (32, 32), True),
    ("tool_stop.png", draw_tool_stop, (32, 32), True),
    ("tool_browser.png", draw_tool_browser, (32, 32), True),
    ("tool_folder.png", draw_tool_folder, (32, 32), True),
    ("toolbar_icon.png", lambda: draw_mark_icon(32), (32, 32), True),
    ("speaker.png", draw_speaker, (16, 16), True),
    ("microphone.png", draw_microphone, (16, 16), True),
]


# ---------------------------------------------------------------- checks

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_header(path):
    """Return (width, height, bit depth, colour type) from the IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(33)
    if head[:8] != PNG_SIGNATURE or head[12:16] != b"IHDR":
        raise ValueError(f"{path}: not a PNG file")
    width, height, depth, ctype = struct.unpack(">IIBB", head[16:26])
    return width, height, depth, ctype


def check_header(path, size, alpha):
    width, height, depth, ctype = png_header(path)
    want_type = 6 if alpha else 2  # 6 = RGBA, 2 = RGB
    problems = []
    if (width, height) != tuple(size):
        problems.append(f"size {width}x{height}, expected {size[0]}x{size[1]}")
    if depth != 8 or ctype != want_type:
        problems.append(f"bit depth {depth} colour type {ctype}, expected 8-bit "
                        f"{'RGBA' if alpha else 'RGB'}")
    return problems


def read_rgb(path):
    """Pixels of a PNG as rows of (r, g, b) tuples."""
    surface = cairo.ImageSurface.create_from_png(path)
    w, h, stride = surface.get_width(), surface.get_height(), surface.get_stride()
    data = bytes(surface.get_data())
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            b, g, r, _a = data[y * stride + 4 * x: y * stride + 4 * x + 4]
            row.append((r, g, b))
        rows.append(row)
    return rows


def read_alpha(path):
    surface = cairo.ImageSurface.create_from_png(path)
    w, h, stride = surface.get_width(), surface.get_height(), surface.get_stride()
    data = bytes(surface.get_data())
    return [[data[y * stride + 4 * x + 3] for x in range(w)] for y in range(h)]


def rounded_rect_distance(px, py, w, h, r):
    """Signed distance from a point to the popup's rounded rectangle (<0 inside)."""
    qx = abs(px - w / 2.0) - (w / 2.0 - r)
    qy = abs(py - h / 2.0) - (h / 2.0 - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def check_popup_bg(path):
    """The white mask must match the rounded shape exactly:
    - every pixel clearly outside the rounded corners is exactly white;
    - no pixel inside the shape is pure white (it would punch a hole);
    - every white pixel is connected to the image border (no holes);
    - the open interior is exactly cream."""
    w, h = POPUP_SIZE
    white = (255, 255, 255)
    px = read_rgb(path)
    problems = []

    for y in range(h):
        for x in range(w):
            d = rounded_rect_distance(x + 0.5, y + 0.5, w, h, POPUP_RADIUS)
            c = px[y][x]
            if d > 0.75 and c != white:
                problems.append(f"({x},{y}) outside the corner is {c}, not white")
            if d < -0.75 and c == white:
                problems.append(f"({x},{y}) inside the shape is pure white")

    # Flood the white area from the border; any white pixel not reached is a hole.
    seen = set()
    stack = [(x, y) for x in range(w) for y in (0, h - 1)] + \
            [(x, y) for y in range(h) for x in (0, w - 1)]
    while stack:
        x, y = stack.pop()
        if (x, y) in seen or not (0 <= x < w and 0 <= y < h) or px[y][x] != white:
            continue
        seen.add((x, y))
        stack.extend(((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)))
    holes = [(x, y) for y in range(h) for x in range(w)
             if px[y][x] == white and (x, y) not in seen]
    if holes:
        problems.append(f"{len(holes)} white pixel(s) inside the shape, first {holes[0]}")

    # White may only appear in the four corner squares.
    for (x, y) in seen:
        in_corner = (x < POPUP_RADIUS or x >= w - POPUP_RADIUS) and \
                    (y < POPUP_RADIUS or y >= h - POPUP_RADIUS)
        if not in_corner:
            problems.append(f"white pixel at ({x},{y}) outside the corner areas")
            break

    cx, cy = POPUP_CLOSE_CENTER
    for y in range(h):
        for x in range(w):
            d = rounded_rect_distance(x + 0.5, y + 0.5, w, h, POPUP_RADIUS)
            near_close = math.hypot(x + 0.5 - cx, y + 0.5 - cy) < POPUP_CLOSE_RADIUS + 1.5
            if d < -2.0 and not near_close and px[y][x] != POPUP_CREAM:
                problems.append(f"interior pixel ({x},{y}) is {px[y][x]}, not cream")
                return problems

    for (x, y) in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1)):
        if px[y][x] != white:
            problems.append(f"corner pixel ({x},{y}) is {px[y][x]}, not white")
    for (x, y) in ((w // 2, 0), (0, h // 2), (w // 2, h - 1), (w - 1, h // 2)):
        if px[y][x] != POPUP_BORDER:
            problems.append(f"edge pixel ({x},{y}) is {px[y][x]}, not the border colour")
    return problems


def check_badge(path):
    """Badges may only paint the lower-right quarter."""
    alpha = read_alpha(path)
    stray = [(x, y) for y in range(16) for x in range(16)
             if alpha[y][x] and (x < 8 or y < 8)]
    return [f"{len(stray)} painted pixel(s) outside the lower-right quarter"] if stray else []


def check_all(out_dir):
    failed = False
    for name, _fn, size, alpha in ARTWORK:
        path = os.path.join(out_dir, name)
        problems = check_header(path, size, alpha)
        if name.startswith("badge_"):
            problems += check_badge(path)
        if name == "popup_bg.png":
            problems += check_popup_bg(path)
        status = "ok" if not problems else "FAILED"
        print(f"{status:6} {name:24} {size[0]}x{size[1]} {'RGBA' if alpha else 'RGB'}")
        for p in problems[:10]:
            print(f"       - {p}")
        failed = failed or bool(problems)
    return not failed


# ---------------------------------------------------------------- gallery

GALLERY_BG = hexcolor("#F1F3F6")
CARD_BG = hexcolor("#FFFFFF")
CARD_EDGE = hexcolor("#D9DEE5")
TEXT_MAIN = hexcolor("#1B2740")
TEXT_SOFT = hexcolor("#6B7686")


def load_png(path):
    return cairo.ImageSurface.create_from_png(path)


def composite(base, overlay):
    s, ctx = new_surface(base.get_width(), base.get_height())
    ctx.set_source_surface(base, 0, 0)
    ctx.paint()
    ctx.set_source_surface(overlay, 0, 0)  # plain alpha-over, as the program does
    ctx.paint()
    return s


def paint_scaled(ctx, surface, x, y, scale):
    ctx.save()
    ctx.translate(x, y)
    ctx.scale(scale, scale)
    ctx.set_source_surface(surface, 0, 0)
    ctx.get_source().set_filter(cairo.FILTER_NEAREST)
    ctx.paint()
    ctx.restore()


def draw_text(ctx, x, y, text, family=UI_FONT, weight=Pango.Weight.NORMAL, px=12,
              color=TEXT_MAIN, center_width=None, wrap_width=None):
    layout = text_layout(ctx, text, family, weight, px)
    if wrap_width:
        layout.set_width(int(wrap_width * Pango.SCALE))
        layout.set_wrap(Pango.WrapMode.WORD)
    _ink, logical = layout.get_pixel_extents()
    if center_width is not None:
        x = x + (center_width - logical.width) / 2.0
    ctx.move_to(round(x), round(y))
    ctx.set_source_rgba(*color)
    PangoCairo.show_layout(ctx, layout)
    return logical.width, logical.height


def measure_text(text, family=UI_FONT, weight=Pango.Weight.NORMAL, px=12):
    s, ctx = new_surface(4, 4)
    layout = text_layout(ctx, text, family, weight, px)
    _ink, logical = layout.get_pixel_extents()
    return logical.width, logical.height


class Card:
    """One picture in the gallery: scaled image, file name, size note."""
    PAD = 14
    MIN_W = 132

    def __init__(self, surface, caption, note, scale, backdrop=None):
        self.surface, self.caption, self.note, self.scale = surface, caption, note, scale
        self.backdrop = backdrop
        self.img_w = surface.get_width() * scale
        self.img_h = surface.get_height() * scale
        cw, _ = measure_text(caption, MONO_FONT, Pango.Weight.BOLD, 12)
        nw, _ = measure_text(note, UI_FONT, Pango.Weight.NORMAL, 11)
        self.w = max(self.MIN_W, self.img_w + 2 * self.PAD, cw + 2 * self.PAD, nw + 2 * self.PAD)

    def height(self, img_area_h):
        return self.PAD + img_area_h + 10 + 16 + 15 + self.PAD

    def draw(self, ctx, x, y, img_area_h):
        h = self.height(img_area_h)
        rounded_rect(ctx, x + 0.5, y + 0.5, self.w - 1, h - 1, 8)
        ctx.set_source_rgba(*CARD_BG)
        ctx.fill_preserve()
        ctx.set_line_width(1)
        ctx.set_source_rgba(*CARD_EDGE)
        ctx.stroke()
        ix = x + (self.w - self.img_w) // 2
        iy = y + self.PAD + (img_area_h - self.img_h) // 2
        if self.backdrop:
            pad = 6
            rounded_rect(ctx, ix - pad, iy - pad, self.img_w + 2 * pad, self.img_h + 2 * pad, 4)
            ctx.set_source_rgba(*self.backdrop)
            ctx.fill()
        paint_scaled(ctx, self.surface, ix, iy, self.scale)
        ty = y + self.PAD + img_area_h + 10
        draw_text(ctx, x, ty, self.caption, MONO_FONT, Pango.Weight.BOLD, 12,
                  TEXT_MAIN, center_width=self.w)
        draw_text(ctx, x, ty + 16, self.note, UI_FONT, Pango.Weight.NORMAL, 11,
                  TEXT_SOFT, center_width=self.w)


def size_note(surface, scale):
    w, h = surface.get_width(), surface.get_height()
    return f"{w}\u00d7{h}" + (f"  \u00b7  shown \u00d7{scale}" if scale != 1 else "  \u00b7  actual size")


def build_gallery(res_dir, out_path):
    img = {name: load_png(os.path.join(res_dir, name)) for name, *_ in ARTWORK}

    def card(name, scale, **kw):
        return Card(img[name], name, size_note(img[name], scale), scale, **kw)

    tray = img["tray.png"]
    states = []
    for badge, label in (("badge_connected.png", "connected"),
                         ("badge_disconnected.png", "disconnected"),
                         ("badge_recording.png", "recording")):
        states.append(Card(composite(tray, img[badge]), f"tray + {label}",
                           "16\u00d716  \u00b7  shown \u00d74", 4))

    # Actual-size strip on a light and a dark panel, as a tray would show them.
    tray_set = [tray] + [composite(tray, img[b]) for b in
                         ("badge_connected.png", "badge_disconnected.png", "badge_recording.png")]

    def panel(color):
        s, c = new_surface(4 * 16 + 3 * 10 + 16, 24)
        c.set_source_rgba(*color)
        c.paint()
        for i, t in enumerate(tray_set):
            c.set_source_surface(t, 8 + i * 26, 4)
            c.paint()
        return s

    panels = [Card(panel(hexcolor("#E8EAED")), "light panel", "tray states at 1\u00d7", 1),
              Card(panel(hexcolor("#2B2F36")), "dark panel", "tray states at 1\u00d7", 1)]

    sections = [
        ("Tray image and status badges", [card("tray.png", 4), card("badge_connected.png", 4),
                                          card("badge_disconnected.png", 4),
                                          card("badge_recording.png", 4)]),
        ("Tray states (badge alpha-blended over tray.png)", states + panels),
        ("Product mark", [card("popup_icon.png", 2), card("toolbar_icon.png", 2),
                          card("popup_icon.png", 1), card("toolbar_icon.png", 1)]),
        ("Recording toolbar", [card("tool_start.png", 2), card("tool_pause.png", 2),
                               card("tool_stop.png", 2), card("tool_browser.png", 2),
                               card("tool_folder.png", 2)]),
        ("Level meters", [card("speaker.png", 4), card("microphone.png", 4)]),
        ("Logo and notification popup", [card("logo.png", 1), card("popup_bg.png", 1)]),
    ]

    margin, gutter, block_gap, max_content = 32, 14, 30, 920
    header_h = 88
    title_h = 34

    def block_width(cards):
        return sum(c.w for c in cards) + gutter * (len(cards) - 1)

    # Sections flow left to right and wrap; every row is then stretched to
    # the widest row so the cards line up on both sides.
    rows, row = [], []
    for title, cards in sections:
        width_now = sum(block_width(cs) for _t, cs in row) + block_gap * len(row)
        if row and width_now + block_width(cards) > max_content:
            rows.append(row)
            row = []
        row.append((title, cards))
    rows.append(row)
    content = max(sum(block_width(cs) for _t, cs in r) + block_gap * (len(r) - 1) for r in rows)
    width = content + 2 * margin

    placed, titles = [], []
    y = margin + header_h
    for r in rows:
        natural = sum(block_width(cs) for _t, cs in r) + block_gap * (len(r) - 1)
        n_cards = sum(len(cs) for _t, cs in r)
        extra = (content - natural) / float(n_cards)
        area = max(c.img_h for _t, cs in r for c in cs)
        x = margin
        for title, cards in r:
            titles.append((title, x, y))
            for c in cards:
                c.w = int(round(c.w + extra))
                placed.append((c, x, y + title_h, area))
                x += c.w + gutter
            x += block_gap - gutter
        # Absorb rounding so the last card ends exactly at the right margin.
        last = placed[-1][0]
        last.w += margin + content - (placed[-1][1] + last.w)
        y += title_h + r[0][1][0].height(area) + 18
    height = y + margin - 18

    surface, ctx = new_surface(width, height, alpha=False)
    ctx.set_source_rgba(*GALLERY_BG)
    ctx.paint()

    # Header: logo on a white band, title and a one-line explanation.
    rounded_rect(ctx, margin + 0.5, margin + 0.5, width - 2 * margin - 1, header_h - 16, 10)
    ctx.set_source_rgba(*CARD_BG)
    ctx.fill_preserve()
    ctx.set_line_width(1)
    ctx.set_source_rgba(*CARD_EDGE)
    ctx.stroke()
    logo = img["logo.png"]
    ctx.set_source_surface(logo, margin + 12, margin + (header_h - 16 - 47) // 2)
    ctx.paint()
    ctx.move_to(margin + 250.5, margin + 14)
    ctx.line_to(margin + 250.5, margin + header_h - 30)
    ctx.set_source_rgba(*CARD_EDGE)
    ctx.stroke()
    draw_text(ctx, margin + 270, margin + 10, "Artwork", UI_FONT, Pango.Weight.BOLD, 20)
    draw_text(ctx, margin + 270, margin + 38,
              "Every picture in src/resources. Small pictures are enlarged with "
              "nearest-neighbour scaling so each pixel shows; the logo and the "
              "popup background are at actual size.",
              UI_FONT, Pango.Weight.NORMAL, 12, TEXT_SOFT,
              wrap_width=width - 2 * margin - 270 - 16)

    for title, tx, ty in titles:
        draw_text(ctx, tx, ty + 8, title, UI_FONT, Pango.Weight.BOLD, 14)
    for c, x, cy, area in placed:
        c.draw(ctx, x, cy, area)

    os.makedirs(os.path.dirname(out_path), exist_ok=True)
    surface.write_to_png(out_path)
    return out_path


# ---------------------------------------------------------------- main

def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=HERE, help="folder for the PNG files (default: next to this script)")
    parser.add_argument("--gallery", nargs="?", const=DEFAULT_GALLERY, default=None,
                        metavar="PATH", help="also write the gallery image (default docs/artwork.png)")
    parser.add_argument("--check-only", action="store_true",
                        help="only verify the existing PNG files")
    args = parser.parse_args(argv)

    if not args.check_only:
        os.makedirs(args.out, exist_ok=True)
        for name, fn, size, alpha in ARTWORK:
            fn().write_to_png(os.path.join(args.out, name))

    ok = check_all(args.out)
    if args.gallery:
        print("gallery:", build_gallery(args.out, args.gallery))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
