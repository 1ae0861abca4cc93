#!/usr/bin/python3
"""Draws Halvex's interface images into the data folder ("Program Data").

Control, tab, expander and toolbar bitmaps (32-bit BMP with alpha), the
loading bitmap, the splash screen and start-page logo (PNG), the image-view
cursors and the program icon (ICO). Every image is drawn here from shapes and
DejaVu text, so running this again gives the same files.

    tools/gen_interface_images.py [output folder]

Needs Pillow (python3-pil) and the DejaVu fonts (fonts-dejavu-core, -extra).
"""

import io
import math
import os
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
SS = 4  # supersampling of shapes

# Palette: light strokes on the dark panels, one warm accent.
INK = (222, 222, 222, 255)
DIM = (150, 150, 150, 255)
DARK = (40, 40, 40, 255)
ACCENT = (240, 168, 48, 255)
RED = (226, 84, 70, 255)
BLUE = (90, 160, 240, 255)
WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)


def font(size, bold=False, condensed=False):
    name = "DejaVuSans"
    if condensed:
        name += "Condensed"
    if bold:
        name += "-Bold"
    return ImageFont.truetype(os.path.join(FONT_DIR, name + ".ttf"), size)


class Canvas:
    """An RGBA image with anti-aliased shapes in 1:1 pixel coordinates."""

    def __init__(self, w, h, background=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.img = Image.new("RGBA", (w, h), background)

    def shape(self, colour, draw):
        mask = Image.new("L", (self.w * SS, self.h * SS), 0)
        draw(_Scaled(ImageDraw.Draw(mask)))
        mask = mask.resize((self.w, self.h), Image.BOX)
        if colour[3] != 255:
            mask = mask.point(lambda v: v * colour[3] // 255)
        layer = Image.new("RGBA", (self.w, self.h), colour[:3] + (0,))
        layer.putalpha(mask)
        self.img.alpha_composite(layer)

    def poly(self, colour, points):
        self.shape(colour, lambda d: d.polygon(points))

    def rect(self, colour, box, radius=0):
        self.shape(colour, lambda d: d.rect(box, radius))

    def ellipse(self, colour, box):
        self.shape(colour, lambda d: d.ellipse(box))

    def line(self, colour, points, width):
        self.shape(colour, lambda d: d.line(points, width))

    def ring(self, colour, centre, radius, width, start=0, end=360):
        self.shape(colour, lambda d: d.arc(centre, radius, width, start, end))

    def text(self, colour, xy, string, fnt, anchor="mm"):
        ImageDraw.Draw(self.img).text(xy, string, fill=colour, font=fnt, anchor=anchor)

    def paste(self, other, xy):
        self.img.alpha_composite(other.img, xy)


class _Scaled:
    """ImageDraw calls in 1:1 coordinates on the supersampled mask."""

    def __init__(self, d):
        self.d = d

    @staticmethod
    def _p(points):
        return [(x * SS, y * SS) for x, y in points]

    def polygon(self, points):
        self.d.polygon(self._p(points), fill=255)

    def rect(self, box, radius):
        x0, y0, x1, y1 = (v * SS for v in box)
        if radius:
            self.d.rounded_rectangle((x0, y0, x1 - 1, y1 - 1), radius * SS, fill=255)
        else:
            self.d.rectangle((x0, y0, x1 - 1, y1 - 1), fill=255)

    def ellipse(self, box):
        x0, y0, x1, y1 = (v * SS for v in box)
        self.d.ellipse((x0, y0, x1 - 1, y1 - 1), fill=255)

    def line(self, points, width):
        pts = self._p(points)
        self.d.line(pts, fill=255, width=int(round(width * SS)), joint="curve")
        r = width * SS / 2
        for x, y in (pts[0], pts[-1]):
            self.d.ellipse((x - r, y - r, x + r, y + r), fill=255)

    def arc(self, centre, radius, width, start, end):
        # The stroke is centred on the radius (the library draws it inwards).
        cx, cy = centre
        r = (radius + width / 2) * SS
        box = (cx * SS - r, cy * SS - r, cx * SS + r, cy * SS + r)
        self.d.arc(box, start, end, fill=255, width=int(round(width * SS)))


def arrow_head(c, colour, tip, direction, size):
    """A filled triangle pointing along `direction` (radians), tip at `tip`."""
    x, y = tip
    back = direction + math.pi
    left = (x + size * math.cos(back + 0.5), y + size * math.sin(back + 0.5))
    right = (x + size * math.cos(back - 0.5), y + size * math.sin(back - 0.5))
    c.poly(colour, [tip, left, right])


def curved_arrow(c, colour, centre, radius, a0, a1, head_at_end, width=1.6, head=4.5):
    """An arc drawn clockwise on screen from a0 to a1 degrees (0 = right, 90 =
    down) with an arrow head at one end, pointing the way the arc runs out."""
    c.ring(colour, centre, radius, width, a0, a1)
    angle = math.radians(a1 if head_at_end else a0)
    direction = angle + (math.pi / 2 if head_at_end else -math.pi / 2)
    tip = (centre[0] + radius * math.cos(angle) + 1.8 * math.cos(direction),
           centre[1] + radius * math.sin(angle) + 1.8 * math.sin(direction))
    arrow_head(c, colour, tip, direction, head)


# ---- small icons (16 x 16 unless said) ----


def icon_copy():
    c = Canvas(16, 16)
    c.rect(INK, (1, 1, 10, 12), 1)
    c.rect(DARK, (2, 2, 9, 11))
    c.rect(INK, (5, 4, 15, 15), 1)
    c.rect(DARK, (6, 5, 14, 14))
    for y in (7, 9, 11):
        c.rect(DIM, (7, y, 13, y + 1))
    return c


def icon_paste():
    c = Canvas(16, 16)
    c.rect(INK, (2, 2, 14, 16), 1)
    c.rect(DARK, (3, 4, 13, 15))
    c.rect(ACCENT, (5, 0, 11, 4), 1)
    for y in (7, 9, 11):
        c.rect(DIM, (5, y, 11, y + 1))
    return c


def icon_undo():
    c = Canvas(16, 16)
    c.ring(INK, (9.5, 10), 5.0, 1.7, 180, 400)
    c.poly(INK, [(1.2, 9), (7.8, 9), (4.5, 13.8)])
    return c


def icon_redo():
    c = Canvas(16, 16)
    c.ring(INK, (6.5, 10), 5.0, 1.7, 140, 360)
    c.poly(INK, [(8.2, 9), (14.8, 9), (11.5, 13.8)])
    return c


def gear(c, colour, centre, outer, inner, hole, teeth=8):
    cx, cy = centre
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        r = outer if (i % 4) in (0, 1) else inner
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    c.poly(colour, pts)
    c.ellipse(DARK, (cx - hole, cy - hole, cx + hole, cy + hole))


def icon_cog():
    c = Canvas(16, 16)
    gear(c, INK, (8, 8), 7.6, 5.6, 2.3)
    return c


def dropper(c, colour, tip, length, angle_deg, width=2.2):
    """An eyedropper whose tip is at `tip`, pointing down-left or down-right."""
    a = math.radians(angle_deg)
    dx, dy = math.cos(a), -math.sin(a)
    end = (tip[0] + dx * length, tip[1] + dy * length)
    c.line(colour, [tip, (tip[0] + dx * length * 0.65, tip[1] + dy * length * 0.65)], width)
    bulb = (tip[0] + dx * length * 0.82, tip[1] + dy * length * 0.82)
    r = width * 1.35
    c.ellipse(colour, (bulb[0] - r, bulb[1] - r, bulb[0] + r, bulb[1] + r))
    # The collar across the body.
    nx, ny = -dy, dx
    m = (tip[0] + dx * length * 0.62, tip[1] + dy * length * 0.62)
    c.line(colour, [(m[0] + nx * 2.6, m[1] + ny * 2.6), (m[0] - nx * 2.6, m[1] - ny * 2.6)], 1.4)
    return end


def icon_wb_picker():
    c = Canvas(16, 16)
    dropper(c, INK, (2.0, 14.0), 15, 45)
    c.rect(ACCENT, (1, 13, 4, 16))
    return c


def icon_camera_wb():
    c = Canvas(18, 18)
    c.rect(INK, (1, 5, 17, 16), 2)
    c.rect(INK, (5, 3, 11, 6), 1)
    c.ellipse(DARK, (5, 6.5, 13, 14.5))
    c.ellipse(ACCENT, (6.8, 8.3, 11.2, 12.7))
    return c


def icon_checkbox(checked):
    c = Canvas(16, 16)
    c.rect(INK, (2, 2, 14, 14), 2)
    c.rect(DARK, (3, 3, 13, 13), 1)
    if checked:
        c.line(ACCENT, [(4.5, 8.2), (7, 10.8), (11.8, 4.8)], 2.0)
    return c


def floppy(c, colour, x=0):
    c.poly(colour, [(x + 2, 1), (x + 12, 1), (x + 15, 4), (x + 15, 15), (x + 1, 15), (x + 1, 2)])
    c.rect(DARK, (x + 4, 2, x + 11, 6))
    c.rect(colour, (x + 8, 3, x + 10, 5))
    c.rect(DARK, (x + 3.5, 9, x + 12.5, 14))


def icon_filesave():
    c = Canvas(16, 16)
    floppy(c, INK)
    return c


def icon_filesaveas():
    c = Canvas(16, 16)
    floppy(c, INK)
    # A pencil across the label: "as a new file".
    c.line(ACCENT, [(6, 14), (15, 5)], 2.2)
    c.poly(ACCENT, [(4.2, 15.8), (5, 12.5), (7.4, 14.9)])
    return c


def hand(c, colour, grow, ox, oy):
    """An open hand in a 16-pixel box at (ox, oy); `grow` widens every part
    (the black outline of the cursor)."""

    def box(x0, y0, x1, y1, r):
        c.rect(colour, (ox + x0 - grow, oy + y0 - grow, ox + x1 + grow, oy + y1 + grow), r + grow)

    box(3.5, 3.0, 5.8, 10, 1.1)   # index
    box(6.6, 1.0, 8.9, 10, 1.1)   # middle
    box(9.7, 2.0, 12.0, 10, 1.1)  # ring
    box(12.8, 4.5, 15.0, 11, 1.1)  # little
    box(3.5, 7.5, 15.0, 15.5, 2.5)  # palm
    c.line(colour, [(ox + 0.9, oy + 7.6), (ox + 4.2, oy + 12.2)], 2.3 + 2 * grow)  # thumb


def icon_hand():
    c = Canvas(16, 16)
    hand(c, INK, 0, 0, 0)
    return c


def icon_rotate_arbitrary():
    c = Canvas(16, 16)
    a = math.radians(-20)
    cx, cy = 8.5, 11
    pts = []
    for x, y in ((-4.6, -2.8), (4.6, -2.8), (4.6, 2.8), (-4.6, 2.8)):
        pts.append((cx + x * math.cos(a) - y * math.sin(a), cy + x * math.sin(a) + y * math.cos(a)))
    c.line(INK, pts + [pts[0]], 1.3)
    curved_arrow(c, ACCENT, (8, 8.5), 6.6, 190, 280, head_at_end=True, width=1.5, head=4.6)
    return c


def icon_crop():
    c = Canvas(16, 16)
    c.line(INK, [(4.5, 1), (4.5, 11.5), (15, 11.5)], 1.8)
    c.line(INK, [(1, 4.5), (11.5, 4.5), (11.5, 15)], 1.8)
    return c


def icon_rotate_left():
    c = Canvas(16, 16)
    c.rect(DIM, (7, 9, 16, 16), 1)
    c.ring(INK, (8.5, 7), 4.5, 1.6, 180, 360)
    c.poly(INK, [(1, 6.5), (7, 6.5), (4, 11)])
    return c


def icon_rotate_right():
    c = Canvas(16, 16)
    c.rect(DIM, (0, 9, 9, 16), 1)
    c.ring(INK, (7.5, 7), 4.5, 1.6, 180, 360)
    c.poly(INK, [(9, 6.5), (15, 6.5), (12, 11)])
    return c


def icon_label(text, size=9):
    c = Canvas(16, 16)
    c.rect(INK, (0, 2, 16, 14), 2)
    c.text(DARK, (8, 8), text, font(size, bold=True, condensed=True))
    return c


def icon_clipping():
    c = Canvas(16, 16)
    c.poly(RED, [(8, 1), (15.5, 14.5), (0.5, 14.5)])
    c.text(WHITE, (8, 9.6), "!", font(10, bold=True))
    return c


def icon_delete():
    c = Canvas(16, 16)
    c.rect(INK, (2, 3, 14, 5))
    c.rect(INK, (6, 1, 10, 3))
    c.poly(INK, [(3, 5.5), (13, 5.5), (12, 15), (4, 15)])
    for x in (6, 8, 10):
        c.rect(DARK, (x - 0.5, 7, x + 0.5, 13.5))
    return c


def icon_options():
    c = Canvas(32, 16)
    floppy(c, INK)
    gear(c, ACCENT, (24.5, 8), 7.4, 5.2, 2.1)
    return c


def icon_star():
    # White: the rating tints it full or dim.
    c = Canvas(15, 15)
    pts = []
    for i in range(10):
        r = 7.3 if i % 2 == 0 else 3.0
        a = -math.pi / 2 + i * math.pi / 5
        pts.append((7.5 + r * math.cos(a), 7.9 + r * math.sin(a)))
    c.poly(WHITE, pts)
    return c


def icon_fullscreen():
    c = Canvas(12, 16)
    c.line(INK, [(2, 13), (10, 3)], 1.4)
    arrow_head(c, INK, (11, 2), math.atan2(-10, 9), 4.2)
    arrow_head(c, INK, (1, 14), math.atan2(10, -9), 4.2)
    return c


def quill_mark(size, background=True):
    """The program's mark: a quill over a sheet, on a dark rounded square."""
    c = Canvas(size, size)
    k = size / 32.0
    if background:
        c.rect((36, 36, 36, 255), (0, 0, size, size), 6 * k)
        c.rect(ACCENT, (0, size - 3 * k, size, size), 0)
    # Feather: a leaf shape along the diagonal.
    pts = []
    for i in range(25):
        t = i / 24
        x = 7 + t * 20
        y = 25 - t * 20
        w = 6.5 * math.sin(math.pi * t) ** 0.8 * (0.55 + 0.45 * t)
        pts.append(((x - w * 0.7) * k, (y - w * 0.7) * k))
    for i in range(24, -1, -1):
        t = i / 24
        x = 7 + t * 20
        y = 25 - t * 20
        w = 3.0 * math.sin(math.pi * t) ** 0.8
        pts.append(((x + w * 0.7) * k, (y + w * 0.7) * k))
    c.poly(WHITE if background else (250, 250, 245, 255), pts)
    c.line(ACCENT, [(4 * k, 28 * k), (22 * k, 10 * k)], max(1.2, 1.4 * k))
    return c


def icon_quillan():
    return quill_mark(32)


# ---- tabs, expander headers, loading ----


def tab(label):
    c = Canvas(64, 16)
    c.poly((92, 92, 92, 255), [(0, 16), (7, 0), (57, 0), (64, 16)])
    c.poly((48, 48, 48, 255), [(1.6, 16), (8, 1.2), (56, 1.2), (62.4, 16)])
    c.text(INK, (32, 9), label, font(10, condensed=True))
    return c


def expander(label, expanded, nested=False):
    c = Canvas(256, 32)
    top, bottom = (6, 28) if nested else (4, 28)
    fill = (30, 30, 30, 255) if nested else (46, 46, 46, 255)
    c.rect((70, 70, 70, 255), (0, top, 256, bottom), 3)
    c.rect(fill, (1, top + 1, 255, bottom - 1), 3)
    if not nested:
        c.rect(ACCENT if expanded else (90, 90, 90, 255), (1, bottom - 2, 255, bottom - 1))
    cy = (top + bottom) / 2
    x0 = 14 if nested else 10
    if expanded:
        c.poly(ACCENT, [(x0 - 4, cy - 2.5), (x0 + 4, cy - 2.5), (x0, cy + 3.5)])
    else:
        c.poly(INK, [(x0 - 2.5, cy - 4), (x0 + 3.5, cy), (x0 - 2.5, cy + 4)])
    c.text(WHITE if expanded else INK, (x0 + 12, cy + 0.5), label,
           font(11 if nested else 12, bold=not nested), anchor="lm")
    return c


def loading():
    c = Canvas(128, 32)
    c.rect((0, 0, 0, 170), (0, 0, 128, 32), 8)
    for i in range(3):
        cx = 18 + i * 8
        c.ellipse(ACCENT if i == 0 else DIM, (cx - 2.5, 13.5, cx + 2.5, 18.5))
    c.text(WHITE, (46, 16), "Loading...", font(13, bold=True), anchor="lm")
    return c


def splash():
    w, h = 480, 300
    c = Canvas(w, h, (28, 28, 28, 255))
    c.rect((40, 40, 40, 255), (0, 0, w, 150))
    c.rect(ACCENT, (0, 150, w, 153))
    c.paste(quill_mark(96), (36, 27))
    c.text(WHITE, (156, 58), "Quillan Halvex", font(34, bold=True), anchor="lm")
    c.text(DIM, (158, 100), "Raw photo converter", font(17), anchor="lm")
    c.text(INK, (36, 190), "Version 2.28", font(14), anchor="lm")
    c.text(DIM, (36, 220), "Camera raw files in, TIFF, JPEG and PNG out.", font(13), anchor="lm")
    c.text(DIM, (36, 262), "Click to close.", font(12), anchor="lm")
    return c


def logo():
    # Drawn for the start page's sage background ("#B8CA92").
    w, h = 480, 140
    c = Canvas(w, h)
    c.paste(quill_mark(112), (8, 14))
    c.text((38, 52, 30, 255), (136, 62), "Quillan Halvex", font(40, bold=True), anchor="lm")
    c.text((70, 88, 58, 255), (138, 104), "Raw photo converter", font(19), anchor="lm")
    return c


# ---- cursors: a white shape with a black outline, hot spot noted ----


def outlined(draw_shape, size=32):
    """Draws a shape twice: thick in black, then thin in white."""
    c = Canvas(size, size)
    draw_shape(c, BLACK, 1.0)
    draw_shape(c, WHITE, 0.0)
    return c


def cursor_dropper():
    # Hot spot (0, 16): the tip, at the left edge.
    def shape(c, colour, grow):
        a = math.radians(45)
        tip = (0.5, 15.5)
        length = 16
        dx, dy = math.cos(a), -math.sin(a)
        c.line(colour, [tip, (tip[0] + dx * length * 0.66, tip[1] + dy * length * 0.66)], 2.2 + 2 * grow)
        b = (tip[0] + dx * length * 0.84, tip[1] + dy * length * 0.84)
        r = 3.0 + grow
        c.ellipse(colour, (b[0] - r, b[1] - r, b[0] + r, b[1] + r))
        m = (tip[0] + dx * length * 0.62, tip[1] + dy * length * 0.62)
        c.line(colour, [(m[0] - 2.8, m[1] - 2.8), (m[0] + 2.8, m[1] + 2.8)], 1.6 + 2 * grow)

    return outlined(shape)


def cursor_hand():
    # Hot spot (8, 8): the palm.
    c = Canvas(32, 32)
    hand(c, BLACK, 1.0, 1, 0)
    hand(c, WHITE, 0.0, 1, 0)
    return c


def cursor_cross():
    # Hot spot (4, 3): where the crop marks cross.
    def shape(c, colour, grow):
        w = 1.2 + 2 * grow
        c.line(colour, [(4.5, 0.5), (4.5, 12.5), (15.5, 12.5)], w)
        c.line(colour, [(0.5, 3.5), (12.5, 3.5), (12.5, 15.5)], w)

    return outlined(shape)


def cursor_rotate():
    # Hot spot (8, 8): the centre of the turn, marked by a dot.
    def shape(c, colour, grow):
        c.ring(colour, (8.5, 8.5), 6.5, 1.8 + 2 * grow, 300, 560)
        # Head at the arc's end (200 degrees), turning clockwise: up and right.
        a = math.radians(200)
        end = (8.5 + 6.5 * math.cos(a), 8.5 + 6.5 * math.sin(a))
        d = a + math.pi / 2
        tip = (end[0] + (3.2 + grow) * math.cos(d), end[1] + (3.2 + grow) * math.sin(d))
        arrow_head(c, colour, tip, d, 5.5 + 2 * grow)
        r = 1.2 + grow
        c.ellipse(colour, (8.5 - r, 8.5 - r, 8.5 + r, 8.5 + r))

    return outlined(shape)


# ---- file writers ----


def write_bmp(c, path):
    c.img.save(path, format="BMP")


def write_png(c, path):
    c.img.save(path, format="PNG", optimize=True)


def ico_entry(img):
    """An icon image as a classic DIB: 32-bit BGRA rows bottom-up, then the
    1-bit AND mask (clear where the image is opaque)."""
    w, h = img.size
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    px = img.load()
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b, a = px[x, y]
            xor += bytes((b, g, r, a))
    stride = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            if px[x, y][3] < 128:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(xor) + bytes(mask)


def write_ico(images, path):
    entries = [ico_entry(img) for img in images]
    out = io.BytesIO()
    out.write(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for img, data in zip(images, entries):
        w, h = img.size
        out.write(struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset))
        offset += len(data)
    for data in entries:
        out.write(data)
    with open(path, "wb") as f:
        f.write(out.getvalue())


# File name -> drawing. Sizes follow the layouts that place them (side panel,
# strip toolbar, rating, display, start page) and the cursors' hot spots.
BITMAPS = {
    "DirectoryTab.bmp": lambda: tab("Folders"),
    "AdjusmentsTab.bmp": lambda: tab("Adjust"),
    "MetadataTab.bmp": lambda: tab("Info"),
    "HueTab.bmp": lambda: tab("Hue"),
    "SaturationTab.bmp": lambda: tab("Saturation"),
    "LuminanceTab.bmp": lambda: tab("Luminance"),
    "ExposureExpander.bmp": lambda: expander("Exposure", False),
    "ExposureExpander2.bmp": lambda: expander("Exposure", True),
    "ColorsExpander.bmp": lambda: expander("Colors", False),
    "ColorsExpander2.bmp": lambda: expander("Colors", True),
    "SharpnessExpander.bmp": lambda: expander("Sharpness", False),
    "SharpnessExpander2.bmp": lambda: expander("Sharpness", True),
    "NoiseExpander.bmp": lambda: expander("Noise reduction", False),
    "NoiseExpander2.bmp": lambda: expander("Noise reduction", True),
    "CAExpander.bmp": lambda: expander("Chromatic aberration", False),
    "CAExpander2.bmp": lambda: expander("Chromatic aberration", True),
    "ToneCurveExpander.bmp": lambda: expander("Tone curve", False),
    "ToneCurveExpander2.bmp": lambda: expander("Tone curve", True),
    "SplitToneExpander.bmp": lambda: expander("Split toning", False, nested=True),
    "SplitToneExpander2.bmp": lambda: expander("Split toning", True, nested=True),
    "AdjustIndividualColors_d.bmp": lambda: expander("Individual colors", False, nested=True),
    "AdjustIndividualColors_u.bmp": lambda: expander("Individual colors", True, nested=True),
    "wb-picker-small-flipped.bmp": icon_wb_picker,
    "camerawb.bmp": icon_camera_wb,
    "Checkbox0.bmp": lambda: icon_checkbox(False),
    "Checkbox1.bmp": lambda: icon_checkbox(True),
    "copy.bmp": icon_copy,
    "paste.bmp": icon_paste,
    "undo.bmp": icon_undo,
    "redo.bmp": icon_redo,
    "Quillan.bmp": icon_quillan,
    "cog.bmp": icon_cog,
    "FullScreenArrow.bmp": icon_fullscreen,
    "star.bmp": icon_star,
    "filesave.bmp": icon_filesave,
    "filesaveas.bmp": icon_filesaveas,
    "handbutton.bmp": icon_hand,
    "RotateArbitrary.bmp": icon_rotate_arbitrary,
    "CropButton.bmp": icon_crop,
    "left.bmp": icon_rotate_left,
    "right.bmp": icon_rotate_right,
    "Fit.bmp": lambda: icon_label("Fit"),
    "1_1.bmp": lambda: icon_label("1:1", 8),
    "1_2.bmp": lambda: icon_label("1:2", 8),
    "!.bmp": icon_clipping,
    "delete.bmp": icon_delete,
    "Options.bmp": icon_options,
    "Loading.bmp": loading,
}

PICTURES = {
    "splash.png": splash,
    "logo.png": logo,
}

CURSORS = {
    "dropper.ico": cursor_dropper,
    "handCursor.ico": cursor_hand,
    "cross.ico": cursor_cross,
    "rotate.ico": cursor_rotate,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "Program Data")
    os.makedirs(out, exist_ok=True)
    for name, draw in BITMAPS.items():
        write_bmp(draw(), os.path.join(out, name))
    for name, draw in PICTURES.items():
        write_png(draw(), os.path.join(out, name))
    for name, draw in CURSORS.items():
        write_ico([draw().img], os.path.join(out, name))
    write_ico([quill_mark(s).img for s in (32, 16, 48)], os.path.join(out, "Quillan32x32.ico"))
    print(f"{len(BITMAPS) + len(PICTURES) + len(CURSORS) + 1} interface images in {out}")


if __name__ == "__main__":
    main()
