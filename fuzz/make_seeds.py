#!/usr/bin/python3
"""Writes small Photoshop documents (and damaged copies of them) into a
folder, as seeds for the fuzzer. Each one exercises another stage of a
repair run: every depth and colour mode the header test accepts, raw,
PackBits, zip and zip-with-prediction channels and composites, transparency,
layer and user masks, layers in the 16- and 32-bit global blocks, every
blend-mode key, the filter-mask block, the JPEG thumbnail resource, colour
mode data, an embedded document, and the kinds of damage the engine is
written for (junk over section lengths, cut files, negative layer counts).

Only the standard library is used; the output is the same on every run and
every document stays below 16 KiB.

Usage: make_seeds.py OUTPUT_FOLDER
"""

import os
import struct
import sys
import zlib

# The PackBits coder of the sample generator, so that both code rows alike.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from make_sample import packbits  # noqa: E402

BLEND_KEYS = [b"norm", b"mul ", b"lum ", b"pLit", b"over", b"scrn", b"hMix", b"lddg", b"sLit", b"vLit",
              b"idiv", b"colr", b"hue ", b"lgCl", b"pass", b"sat ", b"diss", b"diff", b"div ", b"hLit",
              b"lite", b"smud", b"fdiv", b"fsub", b"dkCl", b"lbrn", b"lLit", b"dark"]

# A baseline JFIF stream is not needed: the thumbnail is copied byte for
# byte. A JPEG start, a short APP0 segment and the end marker will do.
FAKE_JPEG = (b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
             + bytes(range(48)) + b"\xff\xd9")


# --- coding ------------------------------------------------------------------

def row_bytes(width, depth):
    return (width + 7) // 8 if depth == 1 else width * (depth // 8)


def plane(height, width, depth, seed):
    """A recognisable pattern: bands and a diagonal, different per seed."""
    rb = row_bytes(width, depth)
    return bytes(((x // 3) * 17 + (y * 5) + seed * 29 + (40 if x == y else 0)) & 0xFF
                 for y in range(height) for x in range(rb))


def predicted(data, height, rb, depth):
    out = bytearray(data)
    if depth == 16:
        for y in range(height):
            r = y * rb
            for x in range(rb - 2, 0, -2):
                v = (data[r + x] << 8 | data[r + x + 1]) - (data[r + x - 2] << 8 | data[r + x - 1])
                out[r + x], out[r + x + 1] = (v >> 8) & 0xFF, v & 0xFF
    else:
        for y in range(height):
            r = y * rb
            row = bytearray(data[r:r + rb])
            if depth == 32:  # four byte planes, most significant first
                cols = rb // 4
                row = bytearray(row[4 * c + k] for k in range(4) for c in range(cols))
            for x in range(rb - 1, 0, -1):
                row[x] = (row[x] - row[x - 1]) & 0xFF
            out[r:r + rb] = row
    return bytes(out)


def count_format(version):
    """A PackBits row count: 2 bytes, in version 2 (large documents) 4."""
    return ">I" if version == 2 else ">H"


def length_format(version):
    """Section, layer info and channel lengths: 4 bytes, in version 2 8."""
    return ">Q" if version == 2 else ">I"


def channel_data(data, height, width, depth, coding, version=1):
    """Channel data as a layer record lists it: the compression field and
    the coded plane."""
    rb = row_bytes(width, depth)
    if coding == "raw":
        return struct.pack(">H", 0) + data
    if coding == "rle":
        rows = [packbits(data[y * rb:(y + 1) * rb]) for y in range(height)]
        return struct.pack(">H", 1) + b"".join(struct.pack(count_format(version), len(r)) for r in rows) + b"".join(rows)
    if coding == "zip":
        return struct.pack(">H", 2) + zlib.compress(data, 9)
    if coding == "zip-prediction":
        return struct.pack(">H", 3) + zlib.compress(predicted(data, height, rb, depth), 9)
    raise ValueError(coding)


# --- structures ----------------------------------------------------------------

def pascal(name, pad):
    data = bytes([len(name)]) + name
    while len(data) % pad:
        data += b"\0"
    return data


def block(key, data, signature=b"8BIM", version=1):
    # In version 2 these keys (and every "8B64" block) carry 8-byte lengths.
    wide = version == 2 and (signature == b"8B64" or key in (b"Lr16", b"Lr32", b"Layr", b"FMsk", b"LMsk", b"Mt16"))
    return signature + key + struct.pack(">Q" if wide else ">I", len(data)) + data


def resource(rid, data, name=b""):
    out = b"8BIM" + struct.pack(">H", rid) + pascal(name, 2) + struct.pack(">I", len(data)) + data
    return out + (b"\0" if len(data) % 2 else b"")


def thumbnail(width=4, height=4, jpeg=FAKE_JPEG, rid=0x040C, name=b""):
    wb = (width * 24 + 31) // 32 * 4
    header = struct.pack(">IIIIIIHH", 1, width, height, wb, wb * height, len(jpeg), 24, 1)
    return resource(rid, header + jpeg, name)


class Layer:
    def __init__(self, rect, ids=(-1, 0, 1, 2), coding="rle", blend=b"norm", opacity=255, name=b"Layer",
                 mask=None, user_mask=None, extra=b"", seed=0):
        self.rect = rect
        self.ids = list(ids)
        self.coding = coding if isinstance(coding, (list, tuple)) else [coding]
        self.blend, self.opacity, self.name = blend, opacity, name
        self.mask, self.user_mask = mask, user_mask  # rectangles for -2 and -3
        self.extra, self.seed = extra, seed

    def record_and_data(self, depth, version=1):
        top, left, bottom, right = self.rect
        channels = []
        for k, cid in enumerate(self.ids):
            r = self.mask if cid == -2 else self.user_mask if cid == -3 else self.rect
            h, w = max(0, r[2] - r[0]), max(0, r[3] - r[1])
            data = plane(h, w, depth, self.seed * 7 + k)
            channels.append((cid, channel_data(data, h, w, depth, self.coding[k % len(self.coding)], version)))
        rec = struct.pack(">iiiiH", top, left, bottom, right, len(channels))
        for cid, data in channels:
            rec += struct.pack(">h", cid) + struct.pack(length_format(version), len(data))
        mask_data = b""
        if self.mask:
            mask_data = struct.pack(">iiiiBB", *self.mask, 0, 0)
            if self.user_mask:
                mask_data += struct.pack(">BB", 0, 0) + struct.pack(">iiii", *self.user_mask)
            mask_data += b"\0\0"
        ranges = struct.pack(">II", 0x0000FFFF, 0x0000FFFF) * 4
        extra = (struct.pack(">I", len(mask_data)) + mask_data + struct.pack(">I", len(ranges)) + ranges
                 + pascal(self.name, 4) + self.extra)
        rec += b"8BIM" + self.blend + bytes([self.opacity, 0, 0x08, 0]) + struct.pack(">I", len(extra)) + extra
        return rec, b"".join(d for _, d in channels)


def luni(text):
    units = text.encode("utf-16-be")
    data = struct.pack(">I", len(units) // 2) + units
    return block(b"luni", data + b"\0" * (-len(data) % 4))


def layer_info(layers, depth, count=None, version=1):
    recs, data = b"", b""
    for layer in layers:
        r, d = layer.record_and_data(depth, version)
        recs += r
        data += d
    info = struct.pack(">h", len(layers) if count is None else count) + recs + data
    return info + (b"\0" if len(info) % 2 else b"")


def padded(data, unit=4):
    return data + b"\0" * (-len(data) % unit)


def composite(channels, height, width, depth, compression, seed=3, version=1):
    rb = row_bytes(width, depth)
    planes = [plane(height, width, depth, seed + c) for c in range(channels)]
    if compression == 0:
        return struct.pack(">H", 0) + b"".join(planes)
    if compression == 1:
        rows = [packbits(p[y * rb:(y + 1) * rb]) for p in planes for y in range(height)]
        return struct.pack(">H", 1) + b"".join(struct.pack(count_format(version), len(r)) for r in rows) + b"".join(rows)
    data = b"".join(planes)
    if compression == 3:
        data = b"".join(predicted(p, height, rb, depth) for p in planes)
    return struct.pack(">H", compression) + zlib.compress(data, 9)


def document(mode=3, channels=3, height=8, width=8, depth=8, colour_data=b"", resources=b"", layers=(),
             layer_count=None, global_blocks=b"", filter_mask=False, compression=1, version=1):
    """Returns the document and the offsets of its section lengths."""
    header = b"8BPS" + struct.pack(">H", version) + b"\0" * 6 + struct.pack(">HIIHH", channels, height, width,
                                                                            depth, mode)
    offsets = {"colour": len(header)}
    doc = header + struct.pack(">I", len(colour_data)) + colour_data
    offsets["resources"] = len(doc)
    doc += struct.pack(">I", len(resources)) + resources
    offsets["layers"] = len(doc)
    info = layer_info(list(layers), depth, layer_count, version) if layers or layer_count is not None else b""
    lengths = length_format(version)
    section = struct.pack(lengths, len(info)) + info + struct.pack(">I", 0) + global_blocks
    if filter_mask:
        section += block(b"FMsk", struct.pack(">H4HH", 0, 65535, 0, 0, 0, 50), version=version)
    offsets["info"] = offsets["layers"] + struct.calcsize(lengths)
    doc += struct.pack(lengths, len(section)) + section
    offsets["image"] = len(doc)
    doc += composite(channels, height, width, depth, compression, version=version)
    return doc, offsets


def overwrite(doc, at, junk):
    d = bytearray(doc)
    d[at:at + len(junk)] = junk
    return bytes(d)


# --- the seeds -------------------------------------------------------------------

def seeds():
    out = {}

    def add(name, built):
        doc = built[0] if isinstance(built, tuple) else built
        assert len(doc) < 16384, (name, len(doc))
        out[name] = doc

    res = resource(0x03ED, struct.pack(">IHHIHH", 72 << 16, 1, 1, 72 << 16, 1, 1))

    # 8-bit RGB: thumbnail, two PackBits layers, filter mask, PackBits composite.
    rgb = document(resources=res + thumbnail(), filter_mask=True, layers=[
        Layer((0, 0, 8, 8), seed=1, extra=luni("Back")),
        Layer((2, 1, 6, 7), blend=b"scrn", opacity=200, seed=2, mask=(1, 0, 7, 8)),
    ] + [Layer((0, 0, 2, 2), ids=(0, 1, 2), blend=b"mul ", seed=3)])
    add("rgb8-rle-layers", rgb)
    doc, off = rgb
    info = off["info"]
    # The damage the bundled sample has: junk over the layer info length and count.
    add("rgb8-junk-layer-info", overwrite(doc, info, b"\xde\xad\xbe\xef\x7f\x3a"))
    add("rgb8-junk-section-length", overwrite(doc, off["layers"], b"\xff\xff\xff\xf0"))
    add("rgb8-huge-resources", overwrite(doc, off["resources"], b"\x7f\xff\xff\xff"))
    add("rgb8-negative-colour-mode", overwrite(doc, off["colour"], b"\xff\xff\xff\xfe"))
    add("rgb8-cut-in-channels", doc[:off["image"] - 40])
    add("rgb8-cut-in-composite", doc[:off["image"] + 20])
    add("rgb8-zeroed-middle", overwrite(doc, len(doc) // 3, bytes(len(doc) // 4)))

    # Every channel coding, raw and zip composites, a negative layer count
    # (the first alpha channel holds the merged transparency).
    for coding in ("raw", "zip", "zip-prediction"):
        add("rgb8-%s-layers" % coding, document(compression=0, layer_count=-2, layers=[
            Layer((0, 0, 6, 8), coding=coding, seed=4),
            Layer((1, 1, 5, 5), ids=(0, 1, 2, -1), coding=coding, seed=5, blend=b"over"),
        ]))
    add("rgb8-mixed-codings", document(compression=2, filter_mask=True, layers=[
        Layer((0, 0, 5, 9), coding=["rle", "raw", "zip", "zip-prediction"], seed=6),
        Layer((0, 0, 3, 3), ids=(-1, 0, 1, 2, -2), coding=["zip", "rle"], mask=(0, 0, 4, 4), seed=7),
    ]))

    # Every blend-mode key, one small layer each.
    add("rgb8-all-blend-keys", document(height=2, width=2, compression=0, layers=[
        Layer((0, 0, 2, 2), ids=(0, 1, 2), blend=key, coding="raw", seed=i, name=key.strip())
        for i, key in enumerate(BLEND_KEYS)]))

    # Layer and user masks (mask data of 36 bytes), channels in odd orders,
    # an empty layer, a layer outside the canvas.
    add("rgb8-masks", document(layers=[
        Layer((0, 0, 8, 8), ids=(-1, 0, 1, 2, -2, -3), mask=(2, 2, 6, 6), user_mask=(0, 0, 8, 4), seed=8),
        Layer((0, 0, 0, 0), ids=(-1, 0, 1, 2), seed=9, name=b"empty"),
        Layer((-3, -2, 2, 12), ids=(2, 1, 0, -1), seed=10, blend=b"diff"),
    ], filter_mask=True))
    add("rgb8-many-channels", document(channels=7, layers=[
        Layer((0, 0, 4, 4), ids=(-1, 0, 1, 2, 3, 4, 5, 6), seed=11, coding=["rle", "zip"])]))

    # Group folders: a section divider block in the records.
    divider = block(b"lsct", struct.pack(">I", 3))
    add("rgb8-group", document(layers=[
        Layer((0, 0, 0, 0), ids=(-1, 0, 1, 2), name=b"</Layer group>", extra=divider, seed=12),
        Layer((0, 0, 4, 8), seed=13),
        Layer((0, 0, 0, 0), ids=(-1, 0, 1, 2), blend=b"pass", name=b"Group", extra=block(b"lsct", struct.pack(
            ">I4s4s", 1, b"8BIM", b"pass")), seed=14),
    ]))

    # 16 and 32 bits: the top-level layer info is empty, the layers are in a
    # global Lr16 / Lr32 block.
    for depth, key, coding in ((16, b"Lr16", "zip-prediction"), (32, b"Lr32", "zip-prediction"),
                               (16, b"Lr16", "rle")):
        layers = [Layer((0, 0, 4, 6), seed=15, coding=coding), Layer((1, 1, 3, 3), ids=(0, 1, 2), seed=16,
                                                                       coding="raw")]
        lr = block(key, padded(layer_info(layers, depth)))
        add("rgb%d-%s-%s" % (depth, key.decode(), coding),
            document(depth=depth, height=4, width=6, global_blocks=lr, compression=0 if depth == 32 else 1,
                     filter_mask=depth == 16))
    grey16 = block(b"Lr16", padded(layer_info([Layer((0, 0, 4, 4), ids=(-1, 0), seed=17, coding="zip")], 16)))
    add("grey16-lr16-zip", document(mode=1, channels=1, depth=16, height=4, width=4, global_blocks=grey16,
                                    resources=thumbnail(rid=0x0409)))
    add("grey16-mt16", document(mode=1, channels=1, depth=16, height=4, width=4,
                                global_blocks=grey16 + block(b"Mt16", b"") + block(b"Mtrn", b"")))

    # The other colour modes.
    add("bitmap1-raw", document(mode=0, channels=1, depth=1, height=9, width=13, compression=0))
    add("bitmap1-rle-layer", document(mode=0, channels=1, depth=1, height=8, width=16, layers=[
        Layer((0, 0, 8, 16), ids=(0,), seed=18)]))
    add("grey8-layers", document(mode=1, channels=1, layers=[Layer((0, 0, 8, 8), ids=(-1, 0), seed=19)],
                                 filter_mask=True))
    palette = bytes((i * 3 + k) & 0xFF for i in range(256) for k in range(3))
    add("indexed8", document(mode=2, channels=1, colour_data=palette, filter_mask=True,
                             layers=[Layer((0, 0, 8, 8), ids=(-1, 0), seed=20)]))
    add("indexed8-plain", document(mode=2, channels=1, colour_data=palette, compression=0))
    add("cmyk8", document(mode=4, channels=4, resources=thumbnail(name=b"th"), layers=[
        Layer((0, 0, 8, 8), ids=(-1, 0, 1, 2, 3), seed=21, coding=["rle", "raw"])]))
    add("multichannel8", document(mode=7, channels=3, layers=[Layer((0, 0, 4, 4), seed=22)], filter_mask=True))
    add("duotone8", document(mode=8, channels=1, colour_data=bytes(range(100)) * 5 + b"\0" * 24,
                             layers=[Layer((0, 0, 8, 8), ids=(-1, 0), seed=23)]))
    add("lab8", document(mode=9, channels=3, layers=[Layer((0, 0, 8, 8), seed=24, blend=b"lum ")]))

    # A placed document inside a layer: its own header and records must not
    # be taken for this document's.
    inner, _ = document(height=4, width=4, layers=[Layer((0, 0, 4, 4), seed=25)], compression=0)
    placed = block(b"SoLd", b"\0\0\0\x04" + inner + b"\0" * (-len(inner) % 4))
    add("rgb8-embedded-document", document(layers=[Layer((0, 0, 8, 8), seed=26, extra=placed)]))
    add("rgb8-embedded-in-resources", document(resources=thumbnail() + resource(0x0FA0, inner),
                                               layers=[Layer((0, 0, 8, 8), seed=27)]))

    # A thumbnail whose sizes are damaged, a second thumbnail-like
    # signature in the layer data, and a document of nothing but signatures.
    th = thumbnail()
    add("rgb8-thumbnail-huge-size", document(resources=th[:8] + b"\x7f\xff\xff\xf0" + th[12:]))
    add("rgb8-thumbnail-tiny-size", document(resources=th[:8] + b"\0\0\0\x05" + th[12:]))
    add("signatures-only", b"8BPS\0\1" + b"\0" * 6 + b"\0\3\0\0\0\x08\0\0\0\x08\0\x08\0\3"
        + b"8BIM\x04\x0c" + b"8BIMnorm" * 8 + b"8BIMFMsk" + b"\0\1" * 16)
    add("header-only", document()[0][:26])

    # Large documents (version 2): 8-byte section, layer info and channel
    # lengths, 4-byte row counts, an 8-byte filter-mask length; 16 bits in
    # an Lr16 block of 8-byte length; the damage of the rows above.
    psb = document(version=2, resources=res + thumbnail(), filter_mask=True, layers=[
        Layer((0, 0, 8, 8), seed=30, extra=luni("Back")),
        Layer((2, 1, 6, 7), blend=b"scrn", seed=31, mask=(1, 0, 7, 8), coding=["rle", "raw", "zip"]),
        Layer((0, 0, 2, 2), ids=(0, 1, 2), blend=b"mul ", seed=32)])
    add("psb-rgb8-layers", psb)
    doc, off = psb
    add("psb-junk-layer-info", overwrite(doc, off["info"], b"\xde\xad\xbe\xef\x7f\x3a\x11\x22\x33\x44"))
    add("psb-huge-resources", overwrite(doc, off["resources"], b"\x7f\xff\xff\xff"))
    add("psb-cut-in-composite", doc[:off["image"] + 30])
    # A side over 30000 (the composite cut to keep the seed small).
    add("psb-wide", document(version=2, height=1, width=30008, channels=1, mode=1, compression=1,
                             layers=[Layer((0, 0, 1, 40), ids=(0,), seed=33)])[0][:12000])
    lr16 = block(b"Lr16", padded(layer_info([Layer((0, 0, 4, 6), seed=34, coding="zip-prediction")], 16,
                                            version=2)), version=2)
    add("psb-rgb16-lr16", document(version=2, depth=16, height=4, width=6, global_blocks=lr16, filter_mask=True))
    add("psb-rgb16-lr16-8b64", document(version=2, depth=16, height=4, width=6, global_blocks=b"8B64" + lr16[4:]))

    # Lost headers: zeroed, signature only, random; the records, resources
    # or composite must tell the rest.
    for name, (d, o) in (("rgb8", rgb), ("psb-rgb8", psb)):
        add("%s-header-zeroed" % name, overwrite(d, 0, bytes(26)))
        add("%s-signature-lost" % name, overwrite(d, 0, b"\0\0\0\0"))
        add("%s-header-junk" % name, overwrite(d, 0, bytes((i * 89 + 7) & 0xFF for i in range(26))))
        add("%s-first-512-zeroed" % name, overwrite(d, 0, bytes(512)))
    # One record's channel count overwritten; a whole channel list.
    doc, off = rgb
    second = doc.find(b"8BIMscrn")
    add("rgb8-channel-count-lost", overwrite(doc, second - 4 * 6 - 2, b"\x7f\x3a"))
    add("rgb8-channel-list-lost", overwrite(doc, second - 4 * 6 - 2, bytes(range(0x90, 0x90 + 26))))
    doc, off = psb
    second = doc.find(b"8BIMscrn")
    add("psb-channel-count-lost", overwrite(doc, second - 4 * 10 - 2, b"\x7f\x3a"))
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    made = seeds()
    for name, doc in sorted(made.items()):
        with open(os.path.join(folder, name + ".psd"), "wb") as f:
            f.write(doc)
    print("make_seeds: %d documents in %s" % (len(made), folder))


if __name__ == "__main__":
    main()
