#!/usr/bin/python3
"""Writes the bundled sample documents.

    samples/original-sample.psd   an intact layered Photoshop document
    samples/damaged-sample.psd    the same document with junk written over the
                                  layer info length and the layer count

The document is a 160 x 120, 8-bit RGB picture (sky, sun, hills, a striped
sign) with:

- image resources: resolution info (0x03ED) and a JPEG thumbnail (0x040C,
  made with ImageMagick's convert from the flattened picture);
- four layers whose channels are PackBits coded, each with a transparency
  channel, listed as Photoshop lists them (-1, 0, 1, 2); the hills layer also
  has a layer mask (-1, 0, 1, 2, -2) whose rectangle differs from the
  layer's; the sun is in Screen mode at full opacity, the sign in Multiply at
  opacity 200; every layer has a Pascal name and a "luni" Unicode name;
- a filter-mask ("FMsk") block closing the layer and mask section;
- a PackBits coded composite, flattened from the layers.

Only the standard library is used. The output is the same on every run.

Usage: make_sample.py [OUTPUT_FOLDER]   (default: the samples/ folder of the
repository this script lives in)
"""

import math
import os
import struct
import subprocess
import sys
import zlib

WIDTH, HEIGHT = 160, 120
CONVERT = "/usr/bin/convert"

# Bytes written over the layer info length (4 bytes) and the layer count
# (2 bytes) to make the damaged copy.
DAMAGE_JUNK = b"\xde\xad\xbe\xef\x7f\x3a"


# --- PackBits ---------------------------------------------------------------

def packbits(row):
    """PackBits-codes one row the way Photoshop does: runs of three or more
    equal bytes become repeat runs, everything else literal runs of at most
    128 bytes."""
    out = bytearray()
    i, n = 0, len(row)
    literal = bytearray()

    def flush():
        while literal:
            chunk = literal[:128]
            del literal[:128]
            out.append(len(chunk) - 1)
            out.extend(chunk)

    while i < n:
        j = i
        while j < n and j - i < 128 and row[j] == row[i]:
            j += 1
        run = j - i
        if run >= 3:
            flush()
            out.append((257 - run) & 0xFF)
            out.append(row[i])
            i = j
        else:
            literal.extend(row[i:j])
            i = j
    flush()
    return bytes(out)


def rle_channel(plane, width, height):
    """Channel data of one PackBits coded plane: compression 1, the row byte
    counts, the coded rows."""
    rows = [packbits(plane[y * width:(y + 1) * width]) for y in range(height)]
    return (struct.pack(">H", 1)
            + b"".join(struct.pack(">H", len(r)) for r in rows)
            + b"".join(rows))


def raw_channel(plane, width, height):
    return struct.pack(">H", 0) + bytes(plane)


def zip_channel(plane, width, height):
    return struct.pack(">H", 2) + zlib.compress(bytes(plane), 9)


def zip_prediction_channel(plane, width, height):
    """Compression 3 at 8 bits: each row holds the differences between
    neighbouring bytes, then the whole plane is deflated."""
    deltas = bytearray(plane)
    for y in range(height):
        row = y * width
        for x in range(width - 1, 0, -1):
            deltas[row + x] = (plane[row + x] - plane[row + x - 1]) & 0xFF
    return struct.pack(">H", 3) + zlib.compress(bytes(deltas), 9)


# How a variant document codes its layer channels; the channels of each
# layer take the coders in turn.
CODECS = {
    "rle": [rle_channel],
    "raw": [raw_channel],
    "zip": [zip_channel],
    "zip-prediction": [zip_prediction_channel],
    "mixed": [rle_channel, raw_channel, zip_channel, zip_prediction_channel],
}


# --- pictures ------------------------------------------------------------------

def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v + 0.5)


def mix(a, b, t):
    return a + (b - a) * t


class Layer:
    def __init__(self, name, uname, rect, blend=b"norm", opacity=255):
        self.name = name          # Pascal name (ASCII)
        self.uname = uname        # Unicode name for "luni"
        self.top, self.left, self.bottom, self.right = rect
        self.blend = blend
        self.opacity = opacity
        w, h = self.width, self.height
        self.rgb = [bytearray(w * h) for _ in range(3)]
        self.alpha = bytearray(w * h)
        self.mask = None          # (rect, default colour, plane)

    @property
    def width(self):
        return self.right - self.left

    @property
    def height(self):
        return self.bottom - self.top

    def put(self, x, y, r, g, b, a):
        """Sets the pixel at canvas position (x, y)."""
        i = (y - self.top) * self.width + (x - self.left)
        self.rgb[0][i], self.rgb[1][i], self.rgb[2][i] = clamp(r), clamp(g), clamp(b)
        self.alpha[i] = clamp(a)

    def mask_value(self, x, y):
        if self.mask is None:
            return 255
        (top, left, bottom, right), default, plane = self.mask
        if top <= y < bottom and left <= x < right:
            return plane[(y - top) * (right - left) + (x - left)]
        return default


def make_layers():
    layers = []

    # Sky: a vertical gradient from deep blue to a warm horizon, opaque.
    sky = Layer("Sky", "Sky", (0, 0, HEIGHT, WIDTH))
    for y in range(HEIGHT):
        t = y / (HEIGHT - 1)
        r, g, b = mix(30, 250, t ** 1.5), mix(60, 170, t), mix(140, 110, t)
        for x in range(WIDTH):
            glow = max(0.0, 1 - abs(x - 110) / 110) * 20 * t
            sky.put(x, y, r + glow, g + glow * 0.5, b, 255)
    layers.append(sky)

    # Sun: a soft-edged disc in Screen mode.
    sun = Layer("Sun", "Sun \u2600", (14, 86, 62, 134), blend=b"scrn")
    cx, cy, radius = 110, 38, 18
    for y in range(sun.top, sun.bottom):
        for x in range(sun.left, sun.right):
            d = math.hypot(x - cx, y - cy)
            a = 255 if d <= radius else max(0.0, 255 * (1 - (d - radius) / 6))
            sun.put(x, y, 255, mix(240, 170, min(d / 24, 1)), 90, a)
    layers.append(sun)

    # Hills: two rolling ridges with a layer mask that fades them out at the
    # sides. The mask rectangle is not the layer rectangle.
    hills = Layer("Hugel", "H\u00fcgel", (58, 0, HEIGHT, WIDTH))
    for y in range(hills.top, hills.bottom):
        for x in range(WIDTH):
            far = 78 + 8 * math.sin(x / 17.0) + 4 * math.sin(x / 5.3)
            near = 92 + 10 * math.sin(x / 23.0 + 1.7)
            if y >= near:
                t = (y - near) / max(1.0, HEIGHT - near)
                hills.put(x, y, mix(70, 30, t), mix(150, 90, t), mix(60, 40, t), 255)
            elif y >= far:
                t = (y - far) / max(1.0, near - far)
                hills.put(x, y, mix(110, 80, t), mix(160, 130, t), mix(120, 90, t), 235)
            else:
                edge = max(0.0, 1 - (far - y) / 2)
                hills.put(x, y, 110, 160, 120, 235 * edge)
    mtop, mleft, mbottom, mright = 50, 6, HEIGHT, 154
    mw = mright - mleft
    mplane = bytearray(mw * (mbottom - mtop))
    for y in range(mtop, mbottom):
        for x in range(mleft, mright):
            edge = min(x - mleft, mright - 1 - x) / 30.0
            mplane[(y - mtop) * mw + (x - mleft)] = clamp(255 * min(1.0, edge))
    hills.mask = ((mtop, mleft, mbottom, mright), 0, mplane)
    layers.append(hills)

    # Sign: a small striped board in Multiply mode, half transparent at its
    # border.
    sign = Layer("Sign", "Sign", (70, 18, 104, 62), blend=b"mul ", opacity=200)
    for y in range(sign.top, sign.bottom):
        for x in range(sign.left, sign.right):
            if y >= 86:
                # the post under the board
                sign.put(x, y, 120, 80, 50, 255 if 37 <= x < 43 else 0)
                continue
            stripe = ((x + y) // 4) % 2
            border = (x in (sign.left, sign.right - 1) or y in (sign.top, 85))
            sign.put(x, y, 250 if stripe else 200, 210 if stripe else 120, 60,
                     128 if border else 255)
    layers.append(sign)
    return layers


def flatten(layers):
    """Composites the layers over white, honouring opacity, transparency,
    layer masks and the Normal, Screen and Multiply modes."""
    out = [[255.0] * (WIDTH * HEIGHT) for _ in range(3)]
    for layer in layers:
        for y in range(max(0, layer.top), min(HEIGHT, layer.bottom)):
            for x in range(max(0, layer.left), min(WIDTH, layer.right)):
                i = (y - layer.top) * layer.width + (x - layer.left)
                a = (layer.alpha[i] / 255.0) * (layer.opacity / 255.0) \
                    * (layer.mask_value(x, y) / 255.0)
                if a <= 0:
                    continue
                o = y * WIDTH + x
                for c in range(3):
                    s, d = layer.rgb[c][i], out[c][o]
                    if layer.blend == b"scrn":
                        s = 255 - (255 - s) * (255 - d) / 255.0
                    elif layer.blend == b"mul ":
                        s = s * d / 255.0
                    out[c][o] = d + (s - d) * a
    return [bytes(clamp(v) for v in plane) for plane in out]


# --- the document -------------------------------------------------------------

def pascal(name, pad):
    raw = name.encode("ascii")
    data = bytes([len(raw)]) + raw
    while len(data) % pad:
        data += b"\0"
    return data


def tagged_block(key, data):
    return b"8BIM" + key + struct.pack(">I", len(data)) + data


def luni(name):
    units = name.encode("utf-16-be")
    data = struct.pack(">I", len(units) // 2) + units
    while len(data) % 4:
        data += b"\0"
    return tagged_block(b"luni", data)


def thumbnail_resource(composite):
    """Resource 0x040C: the 28-byte thumbnail header and a JFIF image."""
    ppm = b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT)
    pixels = bytearray(WIDTH * HEIGHT * 3)
    for c in range(3):
        pixels[c::3] = composite[c]
    jpeg = subprocess.run(
        [CONVERT, "ppm:-", "-strip", "-quality", "85", "jpg:-"],
        input=ppm + bytes(pixels), stdout=subprocess.PIPE, check=True).stdout
    if not jpeg.startswith(b"\xff\xd8"):
        sys.exit("make_sample: convert did not produce a JPEG")
    width_bytes = (WIDTH * 24 + 31) // 32 * 4
    header = struct.pack(">IIIIIIHH", 1, WIDTH, HEIGHT, width_bytes,
                         width_bytes * HEIGHT, len(jpeg), 24, 1)
    return header + jpeg


def resource_block(rid, data):
    block = b"8BIM" + struct.pack(">H", rid) + b"\0\0" + struct.pack(">I", len(data)) + data
    if len(data) % 2:
        block += b"\0"
    return block


def layer_record_and_data(layer, coders=(rle_channel,)):
    w, h = layer.width, layer.height
    code = lambda i, plane, pw, ph: coders[i % len(coders)](plane, pw, ph)
    channels = [(-1, code(0, layer.alpha, w, h))]
    channels += [(c, code(c + 1, layer.rgb[c], w, h)) for c in range(3)]
    mask_data = b""
    if layer.mask is not None:
        (mtop, mleft, mbottom, mright), default, plane = layer.mask
        channels.append((-2, code(5, plane, mright - mleft, mbottom - mtop)))
        mask_data = struct.pack(">iiiiBBH", mtop, mleft, mbottom, mright, default, 0, 0)
    record = struct.pack(">iiiiH", layer.top, layer.left, layer.bottom, layer.right, len(channels))
    for cid, data in channels:
        record += struct.pack(">hI", cid, len(data))
    # Blending ranges: composite grey, then source/destination per channel.
    ranges = struct.pack(">II", 0x0000FFFF, 0x0000FFFF) * 4
    extra = (struct.pack(">I", len(mask_data)) + mask_data
             + struct.pack(">I", len(ranges)) + ranges
             + pascal(layer.name, 4)
             + luni(layer.uname))
    flags = 0x08
    record += b"8BIM" + layer.blend + bytes([layer.opacity, 0, flags, 0])
    record += struct.pack(">I", len(extra)) + extra
    return record, b"".join(data for _, data in channels)


def build_document(coders=(rle_channel,)):
    layers = make_layers()
    composite = flatten(layers)

    header = (b"8BPS" + struct.pack(">H", 1) + b"\0" * 6
              + struct.pack(">HIIHH", 3, HEIGHT, WIDTH, 8, 3))
    colour_mode = struct.pack(">I", 0)

    resolution = struct.pack(">IHHIHH", 72 << 16, 1, 1, 72 << 16, 1, 1)
    resources = resource_block(0x03ED, resolution) + resource_block(0x040C, thumbnail_resource(composite))
    image_resources = struct.pack(">I", len(resources)) + resources

    records, channel_data = b"", b""
    for layer in layers:
        r, d = layer_record_and_data(layer, coders)
        records += r
        channel_data += d
    layer_info = struct.pack(">h", len(layers)) + records + channel_data
    if len(layer_info) % 2:
        layer_info += b"\0"
    # Filter mask block: colour space (10 bytes) and opacity (2 bytes).
    fmsk = tagged_block(b"FMsk", struct.pack(">H4HH", 0, 65535, 0, 0, 0, 50))
    layer_and_mask = (struct.pack(">I", len(layer_info)) + layer_info
                      + struct.pack(">I", 0)      # global layer mask info
                      + fmsk)
    layer_and_mask_section = struct.pack(">I", len(layer_and_mask)) + layer_and_mask

    rows = [packbits(plane[y * WIDTH:(y + 1) * WIDTH])
            for plane in composite for y in range(HEIGHT)]
    image_data = (struct.pack(">H", 1)
                  + b"".join(struct.pack(">H", len(r)) for r in rows)
                  + b"".join(rows))

    document = header + colour_mode + image_resources + layer_and_mask_section + image_data
    layer_info_offset = len(header) + len(colour_mode) + len(image_resources) + 4
    return document, layer_info_offset


def damage(document, layer_info_offset):
    """Writes junk over the layer info length and the layer count."""
    d = bytearray(document)
    d[layer_info_offset:layer_info_offset + len(DAMAGE_JUNK)] = DAMAGE_JUNK
    return bytes(d)


def write_variant(kind, path):
    """Writes the intact document with its layer channels coded as `kind`
    (a key of CODECS) instead; for tests."""
    document, _ = build_document(CODECS[kind])
    with open(path, "wb") as f:
        f.write(document)


def main():
    if len(sys.argv) > 2:
        sys.exit(__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) == 2 else os.path.join(here, "..", "samples")
    os.makedirs(out, exist_ok=True)
    document, layer_info_offset = build_document()
    with open(os.path.join(out, "original-sample.psd"), "wb") as f:
        f.write(document)
    with open(os.path.join(out, "damaged-sample.psd"), "wb") as f:
        f.write(damage(document, layer_info_offset))
    print("wrote %s/original-sample.psd and damaged-sample.psd (%d bytes); "
          "damaged: layer info length and layer count at offset %d..%d"
          % (os.path.normpath(out), len(document), layer_info_offset,
             layer_info_offset + len(DAMAGE_JUNK) - 1))


if __name__ == "__main__":
    main()
