#!/usr/bin/env python3
"""Redraws every image of the launcher page and the application icons.

Raster images made of plain pixel patterns (background, scanlines, button hover
texture) are computed here; drawings (corporation emblem, edition icons,
application icon) are vector sources rendered by headless Chromium. ImageMagick
`convert` resizes and normalises the PNG files. The ICO and ICNS containers are
packed here from PNG images; the installer's side picture (a BMP) is drawn from the
background and the emblem.

    python3 scripts/draw-assets.py            # redraw everything
    python3 scripts/draw-assets.py --only background,scanline
"""

import argparse
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.path.join(ROOT, "page")
IMAGES = os.path.join(PAGE, "assets", "images")
VECTOR = os.path.join(PAGE, "assets", "vector")
EDITION = os.path.join(PAGE, "src", "ui")
ICONS = os.path.join(ROOT, "icons")
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")


# --------------------------------------------------------------------------- PNG


def write_png(path, width, height, rows, channels):
    """Writes 8-bit rows (bytes, `channels` per pixel: 3 = RGB, 4 = RGBA)."""
    color_type = {3: 2, 4: 6}[channels]
    raw = bytearray()
    previous = bytes(width * channels)
    for row in rows:
        # "Up" filter: smooth images and repeated rows compress far better.
        raw.append(2)
        raw.extend(bytes((a - b) & 0xFF for a, b in zip(row, previous)))
        previous = row

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        out.write(chunk(b"IEND", b""))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def magick(*args):
    """Runs ImageMagick; the PNG written last carries no time stamps, so that
    redrawing unchanged images leaves the files unchanged."""
    *inputs, output = args
    subprocess.run(["convert", *inputs, "-strip", "-define", "png:exclude-chunks=date,time", output], check=True)


# ---------------------------------------------------------------- pixel images


def draw_background(path, width=2560, height=1440):
    """Dark blurred gradient: reddish at the top and on the right, blue-grey at
    the bottom left. Computed small and enlarged smoothly (a blur by itself)."""
    w, h = 320, 180
    base = (11, 12, 15)
    # (centre x, centre y, radius, colour, strength): centres in fractions of
    # the width and the height, radius in fractions of the width
    glows = [
        (0.62, -0.30, 0.55, (120, 14, 16), 0.55),
        (1.08, 0.55, 0.40, (110, 12, 14), 0.50),
        (0.85, 0.02, 0.28, (150, 24, 20), 0.25),
        (-0.05, 1.10, 0.50, (62, 76, 98), 0.75),
        (0.18, 0.95, 0.28, (48, 58, 76), 0.35),
    ]
    rows = []
    for y in range(h):
        row = bytearray()
        fy = y / h
        aspect = h / w
        for x in range(w):
            fx = x / w
            r, g, b = base
            for cx, cy, radius, colour, strength in glows:
                d2 = ((fx - cx) ** 2 + ((fy - cy) * aspect) ** 2) / (radius * radius)
                k = strength * math.exp(-2.2 * d2)
                r += (colour[0] - base[0]) * k
                g += (colour[1] - base[1]) * k
                b += (colour[2] - base[2]) * k
            # vignette towards the centre-left where the title sits
            v = 1.0 - 0.25 * math.exp(-((fx - 0.30) ** 2 + ((fy - 0.45) * aspect) ** 2) / 0.05)
            row.extend(max(0, min(255, round(c * v))) for c in (r, g, b))
        rows.append(bytes(row))
    with tempfile.TemporaryDirectory() as tmp:
        small = os.path.join(tmp, "small.png")
        write_png(small, w, h, rows, 3)
        magick(small, "-filter", "Triangle", "-resize", f"{width}x{height}!",
               "-depth", "8", "-define", "png:compression-level=9", "PNG24:" + path)


def draw_scanline(path, width=2560, height=1440):
    """Rows in pairs: two rows black at 25 % alpha, two rows transparent."""
    dark = bytes((0, 0, 0, 64)) * width
    clear = bytes(4 * width)
    rows = [dark if y % 4 < 2 else clear for y in range(height)]
    write_png(path, width, height, rows, 4)


def draw_button_hover(path, width=346, height=61):
    """A red band of fine horizontal lines, ragged at its right end."""
    rnd = random.Random(346061)
    rows = []
    for y in range(height):
        edge = 1.0 - abs((y - (height - 1) / 2) / (height / 2)) ** 3  # soft top/bottom
        line = y % 2 == 0
        end = width - rnd.randint(4, 70) if line else width - rnd.randint(20, 90)
        strength = (0.85 + 0.15 * rnd.random()) if line else 0.25
        row = bytearray()
        for x in range(width):
            fade = 1.0
            if x > end - 24:
                fade = max(0.0, (end - x) / 24)
            left = min(1.0, 0.35 + x / 60)
            a = round(255 * strength * edge * fade * left)
            row.extend((184, 13 + (y * 3) % 10, 13, a))
        rows.append(bytes(row))
    write_png(path, width, height, rows, 4)


# ------------------------------------------------------------- vector drawings


def helix_svg(width=550, height=867):
    """The Vexorin emblem: a white double helix on a transparent ground."""
    cx = width / 2
    amp = 180.0
    stroke = 38.0
    top, bottom = 40.0, height - 40.0
    period = (bottom - top) / 2.25

    def strand(sign, y):
        theta = 2 * math.pi * (y - top) / period
        return cx + sign * amp * math.sin(theta), sign * math.cos(theta)

    def pieces(sign, front):
        """Polylines of one strand where it is in front (depth > 0) or behind."""
        out, current = [], []
        y = top
        while y <= bottom + 0.01:
            x, depth = strand(sign, y)
            if (depth > 0) == front:
                current.append((x, y))
            elif current:
                out.append(current)
                current = []
            y += 2.0
        if current:
            out.append(current)
        return out

    def path(points):
        return "M" + " L".join(f"{x:.1f} {y:.1f}" for x, y in points)

    rungs = []
    y = top + period / 16
    while y < bottom:
        x1, _ = strand(1, y)
        x2, _ = strand(-1, y)
        if abs(x1 - x2) > stroke * 1.6:
            a, b = sorted((x1, x2))
            rungs.append(f"M{a + stroke / 2:.1f} {y:.1f} H{b - stroke / 2:.1f}")
        y += period / 8

    back = [path(p) for s in (1, -1) for p in pieces(s, False) if len(p) > 1]
    front = [path(p) for s in (1, -1) for p in pieces(s, True) if len(p) > 1]
    stroke_attrs = 'fill="none" stroke-linecap="round" stroke-linejoin="round"'
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="100%" height="100%" viewBox="0 0 {width} {height}">
  <defs>
    <mask id="gap" maskUnits="userSpaceOnUse" x="0" y="0" width="{width}" height="{height}">
      <rect width="{width}" height="{height}" fill="#fff"/>
      <g {stroke_attrs} stroke="#000" stroke-width="{stroke + 28}">
        {''.join(f'<path d="{d}"/>' for d in front)}
      </g>
    </mask>
  </defs>
  <g mask="url(#gap)">
    <g {stroke_attrs} stroke="#fff" stroke-width="12" opacity="0.9">
      {''.join(f'<path d="{d}"/>' for d in rungs)}
    </g>
    <g {stroke_attrs} stroke="#fff" stroke-width="{stroke}">
      {''.join(f'<path d="{d}"/>' for d in back)}
    </g>
  </g>
  <g {stroke_attrs} stroke="#fff" stroke-width="{stroke}">
    {''.join(f'<path d="{d}"/>' for d in front)}
  </g>
</svg>
"""


def render_svg(svg_path, png_path, width, height, tmp):
    """Renders an SVG (sized 100 % x 100 %) to a transparent RGBA PNG."""
    shot = os.path.join(tmp, "shot.png")
    if os.path.exists(shot):
        os.remove(shot)
    subprocess.run(
        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
         "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--user-data-dir=" + os.path.join(tmp, "profile"),
         "--force-device-scale-factor=1", "--default-background-color=00000000",
         f"--window-size={width},{height}", "--screenshot=" + shot,
         "file://" + os.path.abspath(svg_path)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if png_size(shot) != (width, height):
        sys.exit(f"{svg_path}: rendered {png_size(shot)}, wanted {(width, height)}")
    magick(shot, "-define", "png:compression-level=9", "PNG32:" + png_path)


# ---------------------------------------------------------- icon containers


def write_ico(path, pngs):
    """ICO with PNG-compressed 32-bit images (Windows Vista and later)."""
    entries, blobs = [], []
    offset = 6 + 16 * len(pngs)
    for size, png in pngs:
        with open(png, "rb") as f:
            data = f.read()
        dim = 0 if size >= 256 else size
        entries.append(struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset))
        blobs.append(data)
        offset += len(data)
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 0, 1, len(pngs)))
        out.writelines(entries)
        out.writelines(blobs)


def write_icns(path, pngs):
    """ICNS made of PNG members (icp4 16, icp5 32, icp6 64, ic07 128, ic08 256, ic09 512)."""
    kinds = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = bytearray()
    for size, png in pngs:
        with open(png, "rb") as f:
            data = f.read()
        body += kinds[size] + struct.pack(">I", 8 + len(data)) + data
    with open(path, "wb") as out:
        out.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)


def draw_app_icons(tmp):
    big = os.path.join(tmp, "icon-512.png")
    render_svg(os.path.join(ICONS, "src", "icon.svg"), big, 512, 512, tmp)

    def sized(n):
        out = os.path.join(tmp, f"icon-{n}.png")
        magick(big, "-filter", "Lanczos", "-resize", f"{n}x{n}", "-define",
               "png:compression-level=9", "PNG32:" + out)
        return out

    files = {n: sized(n) for n in (16, 24, 32, 48, 64, 128, 256)}
    files[512] = big
    shutil.copyfile(files[32], os.path.join(ICONS, "32x32.png"))
    shutil.copyfile(files[128], os.path.join(ICONS, "128x128.png"))
    shutil.copyfile(files[256], os.path.join(ICONS, "128x128@2x.png"))
    shutil.copyfile(files[256], os.path.join(ICONS, "icon.png"))
    write_ico(os.path.join(ICONS, "icon.ico"), [(n, files[n]) for n in (16, 24, 32, 48, 64, 256)])
    write_icns(os.path.join(ICONS, "icon.icns"), [(n, files[n]) for n in (16, 32, 64, 128, 256, 512)])


def draw_installer_side(path, width=164, height=314):
    """The picture of the installer's welcome and finish pages (the size NSIS
    shows there): the right-hand part of the page's background, where its red
    glow is, with the emblem in the middle, as a 24-bit BMP (what NSIS takes)."""
    background = os.path.join(IMAGES, "background.png")
    emblem = os.path.join(IMAGES, "vexorin.png")
    bw, bh = png_size(background)
    crop_w = bh * width // height
    subprocess.run(
        ["convert", background, "-crop", f"{crop_w}x{bh}+{bw - crop_w}+0", "+repage",
         "-resize", f"{width}x{height}!",
         "(", emblem, "-resize", f"{width * 3 // 5}x", ")", "-gravity", "center", "-compose", "over", "-composite",
         "-background", "black", "-alpha", "remove", "-alpha", "off", "-type", "TrueColor", "-strip", "BMP3:" + path],
        check=True)


# ------------------------------------------------------------------------ main


def main():
    steps = ["background", "scanline", "button_hover", "vexorin", "editions", "icons", "installer"]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", default=",".join(steps), help="comma-separated: " + ", ".join(steps))
    wanted = parser.parse_args().only.split(",")
    for name in wanted:
        if name not in steps:
            sys.exit(f"unknown image: {name}")

    os.makedirs(IMAGES, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        if "background" in wanted:
            draw_background(os.path.join(IMAGES, "background.png"))
        if "scanline" in wanted:
            draw_scanline(os.path.join(IMAGES, "scanline.png"))
        if "button_hover" in wanted:
            draw_button_hover(os.path.join(IMAGES, "button_hover.png"))
        if "vexorin" in wanted:
            svg = os.path.join(VECTOR, "vexorin.svg")
            os.makedirs(VECTOR, exist_ok=True)
            with open(svg, "w", encoding="utf-8") as f:
                f.write(helix_svg())
            render_svg(svg, os.path.join(IMAGES, "vexorin.png"), 550, 867, tmp)
        if "editions" in wanted:
            for name in ("backpack", "shield", "crown", "star"):
                render_svg(os.path.join(EDITION, name + ".svg"), os.path.join(EDITION, name + ".png"), 24, 24, tmp)
        if "icons" in wanted:
            draw_app_icons(tmp)
        if "installer" in wanted:
            draw_installer_side(os.path.join(ICONS, "installer-side.bmp"))
    for name in wanted:
        print("drew", name)


if __name__ == "__main__":
    main()
