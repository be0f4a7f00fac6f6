"""What belvix-repair should salvage from a document, as an independent
reader (psd-tools) decodes it, and how to read back what it did salvage.

Everything here reads the ORIGINAL document with psd-tools' low-level
structures (psd_tools.psd.PSD) and its own decoders; nothing of the engine is
used. The salvaged documents are uncompressed PSDs whose image data start at
48 + L, after an 18-byte empty lead-in block (L: colour mode data length); in
version 2 (large documents) at 56 + L, after a 26-byte block.
"""

import struct
import zlib

from psd_tools.psd import PSD
from psd_tools.constants import Compression, Tag
from psd_tools.compression import decompress, decode_rle

RLE = Compression.RLE
LEAD_IN_BLOCK = bytes.fromhex("000000000000000800000000000000000000")
LEAD_IN_BLOCK_V2 = bytes.fromhex("0000000000000000000000000c" + "00" * 13)


def layer_infos(psd):
    """The layer infos of a low-level PSD: the layer info section's and those
    of the 16- and 32-bit blocks (Lr16, Lr32)."""
    lmi = psd.layer_and_mask_information
    infos = []
    if lmi.layer_info is not None and lmi.layer_info.layer_records:
        infos.append(lmi.layer_info)
    if lmi.tagged_blocks is not None:
        for key in (Tag.LAYER_16, Tag.LAYER_32):
            if key in lmi.tagged_blocks:
                infos.append(lmi.tagged_blocks.get_data(key))
    return infos


class Unreadable(Exception):
    """psd-tools cannot read the document (or a part of it)."""


class ExpectedLayer:
    """One layer record as the original holds it.

    colour / masks: lists of (channel id, plane bytes, RLE-coded?) in record
    order; planes are None when psd-tools cannot decode that channel."""

    def __init__(self, index, record, channels, colour, masks, width, height):
        self.index = index
        self.record = record
        self.channels = channels
        self.colour = colour
        self.masks = masks
        self.width = width
        self.height = height

    @property
    def nonempty(self):
        return self.width > 0 and self.height > 0 and len(self.colour) > 0

    @property
    def layer_name(self):
        raw = any(not coded for _, _, coded in self.colour)
        return "layer%d_image%s.psd" % (self.index, " " if raw else "")

    @property
    def mask_name(self):
        raw = any(not coded for _, _, coded in self.masks)
        return "mask%d_image%s.psd" % (self.index, " " if raw else "")

    def layer_planes(self):
        """The planes of the layer document, in order (None: undecodable)."""
        return [p for _, p, _ in self.colour]

    def mask_planes(self):
        """The planes of the mask document: each channel as many times as the
        layer has colour channels (the document announces them), a coded one
        at least three times."""
        colours = max(1, len(self.colour))
        planes = []
        for _, p, coded in self.masks:
            planes.extend([p] * (max(3, colours) if coded else colours))
        return planes


class Expected:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.raw = f.read()
        try:
            import io
            self.psd = PSD.read(io.BytesIO(self.raw))
        except Exception as e:  # psd-tools raises all kinds
            raise Unreadable("%s: %r" % (type(e).__name__, e))
        h = self.psd.header
        self.header = h
        self.depth = h.depth
        self.refused = []   # records no repair should take (see plausible())
        self.layers = self._layers()
        self.composite, self.composite_error = self._composite()

    # --- layers -------------------------------------------------------------

    def plausible(self, record):
        """A record whose rectangle or channel lengths cannot be those of a
        real layer (coordinates beyond +-300000, an inverted rectangle,
        channel data longer than the file) is no layer to salvage, and gets
        no document number."""
        coords = (record.top, record.left, record.bottom, record.right)
        lengths = [c.length for c in record.channel_info]
        return (all(-300000 <= c <= 300000 for c in coords)
                and record.top <= record.bottom and record.left <= record.right
                and all(n >= 0 for n in lengths) and sum(lengths) <= len(self.raw))

    def _plane(self, channel, width, height):
        try:
            return channel.get_data(width, height, self.depth, self.header.version)
        except Exception:
            return None

    def _layers(self):
        if self.header.color_mode in (2, 7):   # indexed, multichannel: no layers
            return []
        out = []
        for info in layer_infos(self.psd):
            records = info.layer_records or []
            data = info.channel_image_data or []
            for record, channels in zip(records, data):
                if not self.plausible(record):
                    self.refused.append(record)
                    continue
                w, h = record.right - record.left, record.bottom - record.top
                colour, masks = [], []
                try:
                    sizes = record.channel_sizes
                except AttributeError:  # a mask channel without mask data
                    sizes = [(w, h)] * len(record.channel_info)
                for ci, cd, (cw, ch) in zip(record.channel_info, channels, sizes):
                    cid = int(ci.id)
                    plane = self._plane(cd, cw, ch)
                    entry = (cid, plane, cd.compression == RLE)
                    (colour if cid >= 0 else masks).append(entry)
                out.append(ExpectedLayer(len(out), record, channels, colour, masks, w, h))
        return out

    # --- composite ------------------------------------------------------------

    def _composite(self):
        h = self.header
        data = self.psd.image_data
        if data is None:
            return None, "no image data"
        try:
            if h.depth == 1:
                # One bit per pixel: rows of ceil(width / 8) bytes.
                row = (h.width + 7) // 8
                n = row * h.height * h.channels
                if data.compression == RLE:
                    out = decode_rle(data.data, row, h.height * h.channels, 8, h.version)
                else:
                    out = data.data[:n]
                if len(out) != n:
                    raise ValueError("len=%d, expected=%d" % (len(out), n))
                return out, None
            return data.get_data(h, split=False), None
        except Exception as e:
            return None, "%s: %r" % (type(e).__name__, e)

    # --- raw structure, for making damaged copies -----------------------------

    def section_offsets(self):
        """Offsets of the raw document's sections, from its stored lengths:
        (colour mode length field, image resources length field, layer and
        mask length field, image data)."""
        b = self.raw
        cm = 26
        L = struct.unpack(">I", b[cm:cm + 4])[0]
        ir = cm + 4 + L
        R = struct.unpack(">I", b[ir:ir + 4])[0]
        lm = ir + 4 + R
        w = self.length_width
        M = int.from_bytes(b[lm:lm + w], "big")
        return cm, ir, lm, lm + w + M

    @property
    def length_width(self):
        """Bytes of the layer and mask length and the layer info length."""
        return 8 if self.header.version == 2 else 4

    def thumbnail_jpeg(self):
        """The JPEG inside resource 0x040C (after its 28-byte header), found
        by walking the resource blocks by their stored lengths; or None."""
        b = self.raw
        cm, ir, lm, img = self.section_offsets()
        pos, end = ir + 4, min(lm, len(b))
        while pos + 8 <= end and b[pos:pos + 4] == b"8BIM":
            rid = struct.unpack(">H", b[pos + 4:pos + 6])[0]
            name = 1 + b[pos + 6]
            name += name % 2
            size = struct.unpack(">I", b[pos + 6 + name:pos + 10 + name])[0]
            data = pos + 10 + name
            if rid == 0x040C:
                return b[data + 28:data + size] if size >= 28 else None
            pos = data + size + size % 2
        return None


def salvaged_image_data(path):
    """(header fields, image data) of a salvaged document, or raise
    ValueError when its lead-in is not the one the engine writes."""
    with open(path, "rb") as f:
        b = f.read()
    if len(b) < 48 or b[:4] != b"8BPS":
        raise ValueError("no PSD header (%d bytes)" % len(b))
    version, = struct.unpack(">H", b[4:6])
    channels, height, width, depth, mode = struct.unpack(">HIIHH", b[12:26])
    L = struct.unpack(">I", b[26:30])[0]
    block = LEAD_IN_BLOCK_V2 if version == 2 else LEAD_IN_BLOCK
    if b[30 + L:30 + L + len(block)] != block:
        raise ValueError("lead-in block after the colour mode data is not the empty one")
    return (channels, height, width, depth, mode), b[30 + L + len(block):]


def salvaged_version(path):
    with open(path, "rb") as f:
        return struct.unpack(">H", f.read(6)[4:6])[0]


def split_planes(data, sizes):
    """Splits `data` into planes of the given byte sizes; the rest (if any)
    is returned as the last element."""
    planes, pos = [], 0
    for n in sizes:
        planes.append(data[pos:pos + n])
        pos += n
    return planes, data[pos:]


def plane_bytes(width, height, depth):
    if width <= 0 or height <= 0:
        return 0
    return (width * depth + 7) // 8 * height


def inflate_ok(data):
    try:
        zlib.decompress(data)
        return True
    except zlib.error:
        return False


# --- ImageMagick, the second reader -------------------------------------------

CONVERT = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"


def magick_frames(path):
    """[(width, height)] of the frames ImageMagick finds: the composite first,
    then the layers it keeps (it leaves out layers without pixels); None when
    it cannot read the document."""
    import subprocess
    r = subprocess.run([IDENTIFY, "-format", "%w %h\n", path],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        return None
    return [tuple(int(v) for v in line.split()) for line in r.stdout.decode().splitlines() if line.strip()]


def magick_planes(path, frame, channels):
    """The frame's first `channels` channels (1: grey, 3: RGB, 4: RGBA) as 8-bit
    planes, or None."""
    import subprocess
    fmt = {1: "gray", 3: "rgb", 4: "rgba"}[channels]
    args = [CONVERT, "%s[%d]" % (path, frame)]
    if channels in (1, 3):
        args += ["-alpha", "off"]
    r = subprocess.run(args + ["-depth", "8", fmt + ":-"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        return None
    data = r.stdout
    return [data[c::channels] for c in range(channels)]
