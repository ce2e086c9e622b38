#!/usr/bin/python3
"""Draws the launcher's window icon and key art.

Only Pillow and the standard library are used, and every random choice comes
from a fixed seed, so running this again reproduces the committed files.
"""

import argparse
import os
import random
import sys

try:
    from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageOps
except ImportError:
    sys.exit("draw_art: needs Pillow; install python3-pil and run with /usr/bin/python3")

# Palette shared with the launcher's theme.
INK = (15, 12, 10)
BRONZE = (107, 85, 49)
GOLD = (201, 163, 92)
GOLD_LIGHT = (227, 194, 122)
GOLD_PALE = (240, 215, 154)
CREAM = (240, 230, 208)

ICON_SIZE = 180
ART_W, ART_H = 1440, 810


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def smoothstep(e0, e1, x):
    t = max(0.0, min(1.0, (x - e0) / (e1 - e0)))
    return t * t * (3.0 - 2.0 * t)


def ramp(stops, t):
    """Colour at t along a list of (position, colour) stops."""
    if t <= stops[0][0]:
        return stops[0][1]
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            return mix(c0, c1, (t - p0) / (p1 - p0))
    return stops[-1][1]


def vgradient(stops, w, h):
    col = Image.new("RGB", (1, h))
    col.putdata([ramp(stops, (y + 0.5) / h) for y in range(h)])
    return col.resize((w, h), Image.NEAREST)


def solid(color, w, h):
    return Image.new("RGB", (w, h), color)


def lut(fn):
    """A 256-entry point table from a function on [0, 1]."""
    return [max(0, min(255, int(round(fn(i / 255.0) * 255)))) for i in range(256)]


def save_replacing(img, path, fmt, **options):
    """Writes beside the target and renames, so a failed run never leaves a
    truncated picture where a good one was."""
    tmp = path + ".tmp"
    try:
        img.save(tmp, fmt, **options)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise


# ---------------------------------------------------------------- icon


def design_vgradient(stops, n, origin, unit):
    """vgradient over an n x n canvas whose positions are fractions of the icon's 180-unit design
    square, which starts at `origin` pixels and has `unit` pixels per design unit."""
    col = Image.new("RGB", (1, n))
    col.putdata([ramp(stops, ((y + 0.5) - origin) / (ICON_SIZE * unit)) for y in range(n)])
    return col.resize((n, n), Image.NEAREST)


def render_icon(canvas, origin=0, unit=1, ss=4):
    """The icon on a `canvas`-pixel square: the 180-unit design drawn with its top left corner at
    `origin` pixels and `unit` pixels per design unit, supersampled `ss` times."""
    n = canvas * ss
    o = origin * ss
    k = unit * ss

    def p(u):
        return o + u * k

    def box(x0, y0, x1, y1):
        return [p(x0), p(y0), p(x1) - 1, p(y1) - 1]

    inset, radius = 4, 34
    rim = 6

    # Colour and coverage are built separately so that the downscale never
    # mixes in the colour of transparent pixels.
    shape = Image.new("L", (n, n), 0)
    ImageDraw.Draw(shape).rounded_rectangle(
        box(inset, inset, ICON_SIZE - inset, ICON_SIZE - inset), radius * k, fill=255)

    color = design_vgradient([(0.0, GOLD_PALE), (0.35, GOLD_LIGHT), (1.0, (150, 112, 52))],
                             n, o, k)

    face = Image.new("L", (n, n), 0)
    ImageDraw.Draw(face).rounded_rectangle(
        box(inset + rim, inset + rim, ICON_SIZE - inset - rim, ICON_SIZE - inset - rim),
        (radius - rim) * k, fill=255)
    color.paste(INK, mask=face)

    # A fine bronze hairline just inside the rim, as on the launcher's frames.
    line = Image.new("L", (n, n), 0)
    d = ImageDraw.Draw(line)
    inner = inset + rim + 4
    d.rounded_rectangle(box(inner, inner, ICON_SIZE - inner, ICON_SIZE - inner),
                        (radius - rim - 4) * k, outline=255, width=int(1.5 * k))
    color.paste(BRONZE, mask=line)

    # The letter: a Roman capital O, heavy at the sides and thin at top and bottom.
    cx, cy = 90, 103
    letter = Image.new("L", (n, n), 0)
    d = ImageDraw.Draw(letter)
    d.ellipse(box(cx - 41, cy - 45, cx + 41, cy + 45), fill=255)
    d.ellipse(box(cx - 27, cy - 39, cx + 27, cy + 39), fill=0)
    letter = letter.rotate(-8, resample=Image.BICUBIC, center=(p(cx), p(cy)))
    color.paste(CREAM, mask=letter)

    tri = Image.new("L", (n, n), 0)
    ImageDraw.Draw(tri).polygon([(p(cx), p(33)), (p(cx + 10), p(49)), (p(cx - 10), p(49))],
                                fill=255)
    color.paste(design_vgradient([(0.2, GOLD_PALE), (0.3, GOLD)], n, o, k), mask=tri)

    out = color.reduce(ss)
    out.putalpha(shape.reduce(ss))
    return clear_transparent(out)


def clear_transparent(img):
    """Fully transparent pixels carry no colour; zeroing them keeps the file small."""
    clear = Image.new("RGBA", img.size, (0, 0, 0, 0))
    return Image.composite(img, clear, img.getchannel("A").point(lambda v: 255 if v else 0))


def draw_icon(path):
    """The window icon, 180 x 180, the design filling the square."""
    save_replacing(render_icon(ICON_SIZE), path, "PNG", optimize=True)


# macOS draws application icons on a 1024-pixel grid whose rounded square is 824 pixels wide,
# inset by 100, leaving room around it as every other icon in the Dock and Finder has.
MAC_CANVAS, MAC_BODY, MAC_INSET = 1024, 824, 100
# Every image an .iconset holds: name and pixel size, 16 to 512 points at 1x and 2x.
ICONSET = [(f"icon_{pt}x{pt}{suffix}.png", pt * scale)
           for pt in (16, 32, 128, 256, 512) for suffix, scale in (("", 1), ("@2x", 2))]


def draw_iconset(folder):
    """The macOS icon set: the icon drawn once at 1024 pixels, then reduced to each size."""
    design_inset = 4  # where the design's rounded square starts, in design units
    unit = MAC_BODY / (ICON_SIZE - 2 * design_inset)
    master = render_icon(MAC_CANVAS, origin=MAC_INSET - design_inset * unit, unit=unit)
    os.makedirs(folder, exist_ok=True)
    for name, size in ICONSET:
        if size == MAC_CANVAS:
            img = master
        else:
            # Reduced with premultiplied alpha, so the transparent surround does not darken
            # the edge of the shape.
            img = clear_transparent(
                master.convert("RGBa").resize((size, size), Image.LANCZOS).convert("RGBA"))
        save_replacing(img, os.path.join(folder, name), "PNG", optimize=True)


# ---------------------------------------------------------------- key art


def value_noise(rng, w, h, cells_x, cells_y):
    """Smooth random field: a few random cells blown up with bicubic resampling."""
    small = Image.frombytes("L", (cells_x + 3, cells_y + 3),
                            rng.randbytes((cells_x + 3) * (cells_y + 3)))
    big = small.resize((w * (cells_x + 3) // cells_x, h * (cells_y + 3) // cells_y),
                       Image.BICUBIC)
    ox, oy = w // cells_x, h // cells_y
    return big.crop((ox, oy, ox + w, oy + h))


def fbm(rng, w, h, cells_x, cells_y, octaves=5, gain=0.55):
    acc = value_noise(rng, w, h, cells_x, cells_y)
    weight = total = 1.0
    for i in range(1, octaves):
        weight *= gain
        total += weight
        layer = value_noise(rng, w, h, cells_x << i, cells_y << i)
        acc = Image.blend(acc, layer, weight / total)
    return ImageOps.autocontrast(acc, cutoff=0.5)


def midpoint_line(rng, n_log2, roughness, skip=0):
    """1-D midpoint displacement: 2**n_log2 + 1 values, roughly within [-1, 1].
    The first `skip` levels are left flat, so only finer detail is added."""
    n = 1 << n_log2
    v = [0.0] * (n + 1)
    if skip == 0:
        v[0], v[n] = rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5)
    step, amp, level = n, 1.0, 0
    while step > 1:
        half = step // 2
        for i in range(half, n, step):
            r = rng.uniform(-amp, amp) if level >= skip else 0.0
            v[i] = (v[i - half] + v[i + half]) / 2 + r
        step = half
        if level >= skip:
            amp *= roughness
        level += 1
    return v


def sample(values, t):
    x = max(0.0, min(1.0, t)) * (len(values) - 1)
    i = min(int(x), len(values) - 2)
    f = x - i
    return values[i] * (1 - f) + values[i + 1] * f


def range_profile(rng, w, base, peaks, detail, roughness=0.7, extra_peaks=0):
    """Ridge height per column: overlapping asymmetric peaks plus jagged detail
    that grows with altitude, so summits are craggier than the saddles."""
    peaks = list(peaks)
    top_h = max(p[1] for p in peaks)
    for _ in range(extra_peaks):
        peaks.append((rng.uniform(0, w), rng.uniform(0.2, 0.6) * top_h,
                      rng.uniform(0.5, 1.3), rng.uniform(0.5, 1.3)))
    coarse = midpoint_line(rng, 10, roughness, skip=2)
    ys = []
    for x in range(w + 1):
        top = 0.0
        for (px, ph, left, right) in peaks:
            slope = left if x < px else right
            top = max(top, ph - slope * abs(x - px))
        jag = detail * (0.3 + 0.7 * top / top_h)
        ys.append(base - top + jag * sample(coarse, x / w))
    return ys


def polygon_mask(pts, w, h, ss=3, extra=None):
    img = Image.new("L", (w * ss, h * ss), 0)
    d = ImageDraw.Draw(img)
    d.polygon([(x * ss, y * ss) for x, y in pts], fill=255)
    if extra:
        extra(d, ss)
    return img.reduce(ss)


def ridge_mask(ys, w, h, extra=None):
    pts = list(enumerate(ys)) + [(w, h), (0, h)]
    return polygon_mask(pts, w, h, extra=extra)


def below_ridge(ys, w, h, depth, power=1.5):
    """An L image that is bright just under the ridge and fades out `depth` lower."""
    col = Image.new("L", (1, depth))
    col.putdata([int(255 * (1 - i / depth) ** power) for i in range(depth)])
    out = Image.new("L", (w, h), 0)
    for x in range(w):
        out.paste(col, (x, int(ys[x])))
    return out


def mul(*masks):
    out = masks[0]
    for m in masks[1:]:
        out = ImageChops.multiply(out, m)
    return out


def scale(mask, k):
    return mask.point(lut(lambda v: v * k))


def screen_color(base, color, mask):
    layer = Image.new("RGB", base.size, (0, 0, 0))
    layer.paste(color, mask=mask)
    return ImageChops.screen(base, layer)


def radial(w, h, cx, cy, rx, ry, fn):
    """An L mask that is fn(d) at normalised elliptic distance d from (cx, cy)."""
    g = Image.radial_gradient("L")  # 256 x 256, value = distance from centre, 128 at edge
    g = g.point(lut(lambda v: fn(v * 255.0 / 128.0)))
    g = g.resize((int(rx * 2), int(ry * 2)), Image.BICUBIC)
    out = Image.new("L", (w, h), int(round(fn(2.0) * 255)))
    out.paste(g, (int(cx - rx), int(cy - ry)))
    return out


W, H = ART_W, ART_H
SUN_X, SUN_Y = 985, 500
HAZE = (236, 176, 146)


def draw_sky(rng):
    sky = vgradient([
        (0.00, (9, 9, 28)),
        (0.20, (24, 20, 56)),
        (0.40, (58, 36, 86)),
        (0.52, (118, 60, 100)),
        (0.585, (190, 100, 96)),
        (0.625, (236, 156, 104)),
        (0.66, (250, 200, 140)),
        (1.00, (250, 200, 140)),
    ], W, H)

    # Stars, thinning out as the sky warms.
    stars = Image.new("L", (W, H), 0)
    d = ImageDraw.Draw(stars)
    srng = random.Random(7)
    for _ in range(520):
        x = srng.uniform(0, W)
        y = 360 * (srng.random() ** 1.5)
        fade = 1.0 - smoothstep(140, 360, y)
        b = srng.random() ** 4
        v = int(255 * fade * (0.2 + 0.8 * b))
        if v < 16:
            continue
        if b > 0.75:
            d.ellipse([x - 1.1, y - 1.1, x + 1.1, y + 1.1], fill=v)
        else:
            d.point((x, y), fill=v)
    glint = stars.filter(ImageFilter.GaussianBlur(2.5)).point(lut(lambda v: min(1, v * 3)))
    sky = screen_color(sky, (130, 140, 210), glint)
    sky = screen_color(sky, (235, 236, 255), stars)

    # Long thin clouds, dark violet aloft and lit rose and gold from below near the horizon.
    cloud = fbm(rng, W, H, 2, 16, octaves=5)
    band = vgradient([(0.0, (0,) * 3), (0.14, (0,) * 3), (0.3, (255,) * 3),
                      (0.5, (255,) * 3), (0.6, (0,) * 3), (1.0, (0,) * 3)], W, H).convert("L")
    cloud = mul(cloud.point(lut(lambda v: smoothstep(0.5, 0.85, v))), band)
    cloud = cloud.filter(ImageFilter.GaussianBlur(1.2))
    cloud_col = vgradient([(0.0, (46, 32, 70)), (0.25, (92, 50, 92)), (0.42, (196, 104, 110)),
                           (0.56, (255, 186, 140)), (1.0, (255, 186, 140))], W, H)
    # Clouds near the sun are lit more strongly.
    near_sun = radial(W, H, SUN_X, SUN_Y, 700, 420, lambda d: 0.45 + 0.55 * (1 - smoothstep(0, 1, d)))
    sky = Image.composite(cloud_col, sky, mul(cloud, near_sun).point(lut(lambda v: v * 0.8)))

    # Afterglow of the set sun, behind the castle.
    glow = radial(W, H, SUN_X, SUN_Y, 640, 330, lambda d: (1 - smoothstep(0.0, 1.0, d)) ** 2.4)
    sky = screen_color(sky, (255, 150, 80), scale(glow, 0.8))
    core = radial(W, H, SUN_X, SUN_Y + 12, 190, 62, lambda d: (1 - smoothstep(0.0, 1.0, d)) ** 1.8)
    sky = screen_color(sky, (255, 226, 170), core)

    # A crescent moon high on the right.
    mx, my, mr = 1262, 138, 24
    halo = radial(W, H, mx, my, 190, 190, lambda d: 0.32 * (1 - smoothstep(0.0, 1.0, d)) ** 3)
    sky = screen_color(sky, (170, 160, 230), halo)
    ss = 4
    moon = Image.new("L", (W * ss, H * ss), 0)
    dm = ImageDraw.Draw(moon)
    dm.ellipse([(mx - mr) * ss, (my - mr) * ss, (mx + mr) * ss, (my + mr) * ss], fill=255)
    dm.ellipse([(mx - mr + 10) * ss, (my - mr - 7) * ss, (mx + mr + 12) * ss,
                (my + mr - 5) * ss], fill=0)
    moon = moon.reduce(ss)
    sky = Image.composite(solid((252, 244, 226), W, H), sky, moon)
    return sky


def paint_range(img, rng, layer):
    """One mountain range: body colour fading into haze at its foot, faces turned
    towards the afterglow lit warm, the others cooler, and a bright backlit rim."""
    ys = range_profile(rng, W, layer["base"], layer["peaks"], layer["detail"],
                       layer.get("roughness", 0.7), layer.get("extra_peaks", 0))
    extra = layer.get("extra")
    mask = ridge_mask(ys, W, H, extra and (lambda d, ss: extra(d, ss, ys)))
    top = min(ys)
    foot_y = layer["foot_y"]
    mid_y = top + 0.45 * (foot_y - top)
    col = vgradient([(0.0, layer["top"]), (top / H, layer["top"]),
                     (mid_y / H, mix(layer["top"], layer["foot"], 0.25)),
                     (min(1.0, foot_y / H), layer["foot"]), (1.0, layer["foot"])], W, H)

    # Which way each column of the ridge faces relative to the afterglow; the
    # slope is taken over a wide span so that only whole mountainsides count.
    lit = []
    for x in range(W):
        a, b = ys[max(0, x - 18)], ys[min(W, x + 18)]
        slope = (b - a) / 36.0  # > 0: the ridge falls to the right
        toward = 1.0 if x < SUN_X else -1.0
        lit.append(slope * toward)
    lit_row = Image.new("L", (W, 1))
    lit_row.putdata([int(128 + max(-127, min(127, v * 200))) for v in lit])
    lit_row = lit_row.filter(ImageFilter.BoxBlur(8))
    depth = below_ridge(ys, W, H, layer["face_depth"])
    facing = wobble(lit_row.resize((W, H), Image.NEAREST), rng, 12)
    lit_m = mul(facing.point(lut(lambda v: smoothstep(0.5, 0.9, v))), depth, mask)
    shade_m = mul(facing.point(lut(lambda v: smoothstep(0.5, 0.1, v))), depth, mask)
    col = Image.composite(solid(layer["lit"], W, H), col, scale(lit_m, layer["lit_k"]))
    col = Image.composite(solid(layer["shade"], W, H), col, scale(shade_m, layer["shade_k"]))

    img = Image.composite(col, img, mask)

    rim = ImageChops.subtract(mask, ImageChops.offset(mask, 0, layer.get("rim_w", 2)))
    near_sun = radial(W, H, SUN_X, SUN_Y, 520, 260, lambda d: (1 - smoothstep(0, 1, d)) ** 1.5)
    return screen_color(img, layer["rim"], mul(rim, near_sun))


def wobble(img, rng, amp, strip=3):
    """Shifts thin horizontal strips sideways by a smooth random amount, so edges
    that would run straight down become ragged like rock."""
    w, h = img.size
    line = midpoint_line(rng, 8, 0.85, skip=2)
    out = Image.new(img.mode, (w, h))
    for y in range(0, h, strip):
        band = img.crop((0, y, w, min(h, y + strip)))
        out.paste(ImageChops.offset(band, int(round(amp * sample(line, y / h))), 0), (0, y))
    return out


def mist_band(img, rng, y, thickness, color, strength, cells=(3, 12)):
    n = fbm(rng, W, H, cells[0], cells[1], octaves=4)
    n = n.point(lut(lambda v: smoothstep(0.25, 0.8, v)))
    band = Image.new("L", (W, H), 0)
    ImageDraw.Draw(band).rectangle([0, y - thickness // 2, W, y + thickness // 2], fill=255)
    band = band.filter(ImageFilter.GaussianBlur(thickness * 0.4))
    return Image.composite(solid(color, W, H), img, scale(mul(n, band), strength))


def pines(rng, xs, hmin, hmax, density):
    """A drawing callback that plants a forest of fir silhouettes along a ridge."""
    trees = []
    x = xs[0]
    while x < xs[1]:
        if rng.random() < density:
            trees.append((x, rng.uniform(hmin, hmax), rng.uniform(0.28, 0.4)))
        x += rng.uniform(3, 9)

    def draw(d, ss, ridge):
        for (tx, th, wk) in trees:
            base = ridge[int(tx)] + 4
            tiers = 4
            for k in range(tiers):
                t0 = k / tiers
                y_bot = base - th * (0.15 + 0.85 * t0 * 0.85)
                half = th * wk * (1 - t0 * 0.7)
                d.polygon([((tx - half) * ss, y_bot * ss), ((tx + half) * ss, y_bot * ss),
                           (tx * ss, (base - th) * ss)], fill=255)
            d.rectangle([(tx - 0.6) * ss, (base - th * 0.2) * ss, (tx + 0.6) * ss,
                         (base + 2) * ss], fill=255)
    return draw


def draw_key_art(path, preview=None):
    rng = random.Random(0x0B5E1)
    img = draw_sky(rng)
    mist_rng = random.Random(11)

    # Far to near; every step is darker, more saturated and less blended into the haze.
    far = {
        "base": 560, "foot_y": 575, "detail": 34, "extra_peaks": 6,
        "peaks": [(40, 150, 0.9, 0.9), (250, 225, 1.1, 0.8), (470, 165, 0.8, 1.1),
                  (700, 110, 0.8, 0.7), (1290, 165, 0.9, 1.0), (1460, 200, 1.0, 1.0)],
        "top": (128, 92, 140), "foot": (222, 156, 140), "face_depth": 150,
        "lit": (196, 134, 150), "lit_k": 0.35, "shade": (104, 82, 140), "shade_k": 0.3,
        "rim": (255, 200, 150),
    }
    img = paint_range(img, rng, far)
    img = mist_band(img, mist_rng, 552, 50, HAZE, 0.55)

    mid = {
        "base": 604, "foot_y": 625, "detail": 30, "extra_peaks": 6,
        "peaks": [(120, 150, 0.8, 1.0), (430, 115, 0.9, 0.7), (640, 75, 0.6, 0.7),
                  (860, 60, 0.6, 0.6), (1200, 105, 0.8, 0.9), (1420, 130, 0.9, 0.9)],
        "top": (92, 64, 114), "foot": (192, 128, 134), "face_depth": 130,
        "lit": (150, 92, 122), "lit_k": 0.35, "shade": (70, 52, 104), "shade_k": 0.3,
        "rim": (255, 170, 120),
    }
    img = paint_range(img, rng, mid)
    img = mist_band(img, mist_rng, 602, 60, HAZE, 0.55)

    low = {
        "base": 662, "foot_y": 690, "detail": 26, "extra_peaks": 5,
        "peaks": [(260, 115, 0.7, 0.6), (560, 70, 0.5, 0.6), (900, 50, 0.5, 0.5),
                  (1350, 95, 0.6, 0.6)],
        "top": (60, 43, 86), "foot": (150, 98, 120), "face_depth": 110,
        "lit": (104, 64, 96), "lit_k": 0.35, "shade": (42, 32, 72), "shade_k": 0.3,
        "rim": (230, 140, 100),
    }
    img = paint_range(img, rng, low)
    img = mist_band(img, mist_rng, 660, 70, (200, 138, 136), 0.5)

    img = draw_crag_and_castle(img, rng)

    hills = {
        "base": 760, "foot_y": 800, "detail": 22, "extra_peaks": 4,
        "peaks": [(90, 130, 0.6, 0.5), (520, 60, 0.4, 0.4), (1000, 40, 0.3, 0.3),
                  (1400, 110, 0.5, 0.5)],
        "top": (28, 20, 38), "foot": (50, 34, 56), "face_depth": 80,
        "lit": (66, 42, 60), "lit_k": 0.5, "shade": (22, 16, 34), "shade_k": 0.4,
        "rim": (200, 110, 80), "rim_w": 1,
        "extra": pines(random.Random(41), (0, W), 10, 30, 0.55),
    }
    img = mist_band(img, mist_rng, 720, 80, (190, 128, 134), 0.5)
    img = paint_range(img, rng, hills)
    img = mist_band(img, mist_rng, 770, 60, (120, 80, 100), 0.35)

    front = {
        "base": 830, "foot_y": 810, "detail": 16,
        "peaks": [(0, 120, 0.5, 0.5), (700, 40, 0.3, 0.3), (1440, 130, 0.6, 0.6)],
        "top": (12, 9, 16), "foot": (12, 9, 16), "face_depth": 40,
        "lit": (26, 18, 26), "lit_k": 0.4, "shade": (8, 6, 12), "shade_k": 0.4,
        "rim": (150, 80, 60), "rim_w": 1,
        "extra": pines(random.Random(43), (0, W), 22, 60, 0.6),
    }
    img = paint_range(img, rng, front)

    img = grade(img, rng)
    save_replacing(img, path, "JPEG", quality=88, optimize=True)
    if preview:
        save_replacing(img, preview, "PNG")


def draw_crag_and_castle(img, rng):
    ss = 3
    crng = random.Random(23)
    sil = Image.new("L", (W * ss, H * ss), 0)
    win = Image.new("L", (W * ss, H * ss), 0)
    d = ImageDraw.Draw(sil)
    dw = ImageDraw.Draw(win)

    # Castle coordinates are relative to the middle of the crag top, y up.
    ox, oy, k = 1118, 452, 1.2

    def P(x, y):
        return ((ox + x * k) * ss, (oy - y * k) * ss)

    def rect(x0, y0, x1, y1, target=d):
        (a, b), (c, e) = P(x0, y1), P(x1, y0)
        target.rectangle([a, b, c, e], fill=255)

    def poly(pts, target=d):
        target.polygon([P(x, y) for x, y in pts], fill=255)

    def crenel(x0, x1, y, size=3.4):
        n = max(1, int((x1 - x0) / size))
        step = (x1 - x0) / n
        for i in range(n + 1):
            x = x0 + i * step
            rect(x - step * 0.28, y, x + step * 0.28, y + size * 0.9)

    def window(x, y, ww=2.0, wh=4.6, chance=0.75):
        if crng.random() < chance:
            rect(x - ww / 2, y, x + ww / 2, y + wh - ww / 2, dw)
            (a, b), (c, e) = P(x - ww / 2, y + wh), P(x + ww / 2, y + wh - ww)
            dw.ellipse([a, b, c, e], fill=255)

    def cone(x, y, half, height, finial=6):
        poly([(x - half, y), (x + half, y), (x, y + height)])
        rect(x - 0.35, y + height, x + 0.35, y + height + finial)

    def tower(x, base, top, half, roof, windows=(), corbel=True):
        rect(x - half, base, x + half, top)
        if corbel:
            # A slightly wider machicolated band under the roof.
            rect(x - half - 1.2, top - 3, x + half + 1.2, top)
        if roof > 0:
            cone(x, top, half + 2.2, roof)
        else:
            crenel(x - half - 1.2, x + half + 1.2, top)
        for wy in windows:
            window(x, wy)

    # The crag: sheer rock, widening into the valley, with a ledge on the left.
    rock = midpoint_line(rng, 10, 0.72, skip=3)
    left = [(1042, 456), (1036, 476), (1026, 490), (1000, 497), (996, 512), (1004, 530),
            (998, 552), (1004, 580), (992, 612), (984, 650), (960, 700), (930, 760),
            (900, 810)]
    right = [(1198, 452), (1204, 470), (1208, 500), (1200, 530), (1212, 560), (1210, 600),
             (1222, 640), (1240, 690), (1280, 750), (1320, 810)]
    outline = []
    for side, pts, sgn in ((0, left, -1), (1, right, 1)):
        seg = []
        count = (len(pts) - 1) * 12
        for i in range(len(pts) - 1):
            (x0, y0), (x1, y1) = pts[i], pts[i + 1]
            for j in range(12):
                t = j / 12
                u = side * 0.5 + 0.5 * (i * 12 + j) / count
                # Keep the rim where the walls stand steady; roughen the cliffs below.
                amp = 14 * smoothstep(505, 560, y0 + (y1 - y0) * t)
                seg.append((x0 + (x1 - x0) * t + sgn * amp * sample(rock, u),
                            y0 + (y1 - y0) * t))
        seg.append(pts[-1])
        outline.append(seg)
    crag = list(reversed(outline[0])) + [(1060, 449), (1180, 447)] + outline[1]
    d.polygon([(x * ss, y * ss) for x, y in crag + [(1320, 810), (900, 810)]], fill=255)

    # The castle has a mask of its own so that its masonry reads apart from the rock.
    rock_m = sil
    sil = Image.new("L", (W * ss, H * ss), 0)
    d = ImageDraw.Draw(sil)

    # Outer curtain wall with a round tower where it steps down the left cliff.
    rect(-66, -6, 68, 22)
    crenel(-66, 68, 22)
    for wx in (-52, -30, 44, 60):
        window(wx, 4, ww=1.8, wh=4, chance=0.6)
    poly([(-66, -6), (-66, 12), (-88, -14), (-88, -30), (-74, -30)])
    tower(-90, -36, 8, 6, 16, windows=(-14,))
    # Great hall with a steep pitched roof between the keep and the east towers.
    rect(14, 10, 46, 44)
    poly([(12, 44), (48, 44), (30, 62)])
    for wx in (20, 27, 34, 41):
        window(wx, 26, chance=0.8)
    # The keep and its tall spire.
    rect(-20, 10, 14, 92)
    crenel(-20, 14, 92)
    for wx in (-13, -3, 7):
        window(wx, 74)
        window(wx, 50)
    tower(-3, 88, 132, 7, 52, windows=(112, 98))
    # Corner turrets clinging to the keep's top.
    for tx in (-20, 14):
        poly([(tx - 3, 80), (tx + 3, 80), (tx, 74)])
        rect(tx - 3, 80, tx + 3, 94)
        cone(tx, 94, 4, 14, finial=3)
    # A pennant on the spire.
    poly([(-2.6, 190), (11, 187), (-2.6, 184)])
    # Flanking towers.
    tower(-42, 10, 70, 7, 32, windows=(50, 30))
    tower(-58, 10, 50, 5.5, 22, windows=(34,))
    tower(56, 10, 66, 8, 0, windows=(48, 30))
    tower(70, 0, 42, 5, 20, windows=(26,))

    castle = sil.reduce(ss)
    sil = ImageChops.lighter(rock_m.reduce(ss), castle)
    win = ImageChops.multiply(win.reduce(ss), sil)

    # Rock, with broad vertical bands that suggest buttresses; masonry a touch lighter.
    col = vgradient([(0.0, (38, 27, 50)), (0.56, (42, 30, 54)), (0.8, (74, 50, 80)),
                     (0.9, (130, 90, 110)), (1.0, (130, 90, 110))], W, H)
    bands = fbm(rng, W, H, 24, 4, octaves=3)
    col = Image.composite(solid((24, 17, 34), W, H), col,
                          bands.point(lut(lambda v: 0.55 * smoothstep(0.5, 0.9, v))))
    col = Image.composite(solid((64, 44, 70), W, H), col,
                          bands.point(lut(lambda v: 0.4 * smoothstep(0.5, 0.1, v))))
    col.paste((50, 38, 66), mask=castle)
    img = Image.composite(col, img, sil)

    # Buttresses of rock: each column's west edge catches the light, its east edge
    # falls into shadow, which gives the cliff its faceted relief.
    def edge_x(pts, y):
        for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
            if y0 <= y <= y1:
                return x0 + (x1 - x0) * (y - y0) / (y1 - y0)
        return pts[-1][0]

    def jagged(x0, y0, x1, y1, amp):
        line = midpoint_line(crng, 5, 0.7, skip=1)
        return [(x0 + (x1 - x0) * i / 32 + amp * line[i], y0 + (y1 - y0) * i / 32)
                for i in range(33)]

    lit_f = Image.new("L", (W, H), 0)
    dark_f = Image.new("L", (W, H), 0)
    for _ in range(11):
        top = crng.uniform(470, 640)
        xl, xr = edge_x(left, top), edge_x(right, top)
        cx = crng.uniform(xl + 10, xr - 10)
        half = crng.uniform(12, 34)
        flare = crng.uniform(1.2, 2.0)
        m = Image.new("L", (W * ss, H * ss), 0)
        lside = jagged(cx - half, top + 8, cx - half * flare * 2, 810, 5)
        rside = jagged(cx + half, top + 8, cx + half * flare * 2, 810, 5)
        pts = lside[::-1] + [(cx - half * 0.4, top), (cx + half * 0.3, top - 3)] + rside
        ImageDraw.Draw(m).polygon([(x * ss, y * ss) for x, y in pts], fill=255)
        m = m.reduce(ss)
        lit_f = ImageChops.lighter(lit_f, ImageChops.subtract(m, ImageChops.offset(m, 16, 0)))
        dark_f = ImageChops.lighter(dark_f, ImageChops.subtract(m, ImageChops.offset(m, -8, 0)))
    lit_f = mul(lit_f.filter(ImageFilter.GaussianBlur(4)), sil)
    dark_f = mul(dark_f.filter(ImageFilter.GaussianBlur(3)), sil)
    img = Image.composite(solid((22, 15, 30), W, H), img, scale(dark_f, 0.2))
    img = Image.composite(solid((84, 56, 84), W, H), img, scale(lit_f, 0.5))

    # The faces turned to the afterglow catch warm light: a broad glow and a fine rim.
    near = radial(W, H, SUN_X, SUN_Y - 60, 320, 260, lambda d: 1 - smoothstep(0.2, 1, d))
    face = ImageChops.subtract(sil, ImageChops.offset(sil, 18, 0))
    face = face.filter(ImageFilter.GaussianBlur(8))
    img = screen_color(img, (120, 60, 50), mul(face, sil, near))
    rim = ImageChops.subtract(sil, ImageChops.offset(sil, 2, 0))
    img = screen_color(img, (230, 130, 80), scale(mul(rim, near), 0.6))

    glow = win.filter(ImageFilter.GaussianBlur(6)).point(lut(lambda v: min(1, v * 3.5)))
    img = screen_color(img, (255, 140, 50), scale(glow, 0.55))
    img = Image.composite(solid((255, 218, 140), W, H), img, win)

    # A few crows wheeling around the spire.
    birds = Image.new("L", (W * ss, H * ss), 0)
    db = ImageDraw.Draw(birds)
    for (bx, by, span) in ((1010, 318, 7), (1032, 300, 5.5), (992, 342, 5), (1196, 286, 6),
                           (1046, 336, 4.5)):
        lift = crng.uniform(0.3, 0.9)
        wing = [(bx - span, by - span * lift), (bx - span * 0.45, by - span * 0.15),
                (bx, by + 1.2), (bx + span * 0.45, by - span * 0.15),
                (bx + span, by - span * lift)]
        db.line([(x * ss, y * ss) for x, y in wing], fill=255, width=int(1.4 * ss), joint="curve")
    img.paste((30, 20, 40), mask=birds.reduce(ss))

    # Mist wraps the foot of the crag.
    mrng = random.Random(31)
    img = mist_band(img, mrng, 650, 80, (214, 150, 140), 0.7)
    img = mist_band(img, mrng, 700, 90, (200, 136, 136), 0.75)
    return img


def grade(img, rng):
    w, h = img.size
    # Soft vignette towards the corners.
    v = radial(w, h, w * 0.62, h * 0.5, w * 0.8, h * 0.85,
               lambda d: 1 - 0.4 * smoothstep(0.45, 1.0, d))
    img = ImageChops.multiply(img, Image.merge("RGB", (v, v, v)))
    # Fine grain hides gradient banding.
    g = Image.frombytes("L", (w, h), rng.randbytes(w * h)).point(lut(lambda v: v * 0.035))
    return ImageChops.add(img, Image.merge("RGB", (g, g, g)), 1.0, -4)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                 "..", "..", "assets"),
                   help="directory for icon.png, OmbrelOnline.iconset/ and key_art.jpg "
                        "(default: the repo's assets/)")
    p.add_argument("--preview", help="also save the key art as this PNG")
    args = p.parse_args()
    try:
        os.makedirs(args.out, exist_ok=True)
        draw_icon(os.path.join(args.out, "icon.png"))
        draw_iconset(os.path.join(args.out, "OmbrelOnline.iconset"))
        draw_key_art(os.path.join(args.out, "key_art.jpg"), args.preview)
    except OSError as e:
        print(f"draw_art: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
