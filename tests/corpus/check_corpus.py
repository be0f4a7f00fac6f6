#!/usr/bin/python3
"""Checks what belvix-repair salvages against an independent reader.

psd-tools reads each ORIGINAL document; belvix-repair --json -q repairs it
(or a damaged copy made here, in a temporary folder); then every salvaged
layer document must hold that layer's decoded colour channels, every mask
document its negative channels, and the repaired composite the decoded
composite. A tally is printed per document and in total.

Modes:
  real      every document of the fixture folder, version 1 and version 2
            (PSB); a copy of a PSB with version 3 must be refused (exit 2,
            outcome "invalid")
  damaged   damaged copies (--kind) of every readable fixture and of the
            sample; what the intact run salvaged exactly must stay exact,
            except what the damage destroys
  sample    samples/damaged-sample.psd salvages everything of
            samples/original-sample.psd
  variants  the sample's picture with its layer channels uncompressed, zip,
            zip with prediction, and mixed within one layer, intact and with
            junk over the layer info length and count (scripts/make_sample.py
            writes them)

Exit status: 0 pass, 1 fail, 77 skipped (no fixture folder / no psd-tools).
"""

import argparse
import json
import logging
import os
import struct
import subprocess
import sys
import tempfile
import warnings

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

warnings.simplefilter("ignore")
logging.disable(logging.CRITICAL)

try:
    import psd_expect as pe
    from psd_tools import PSDImage
except ImportError as e:  # pragma: no cover - depends on the machine
    print("SKIP: psd-tools is not importable by %s (%s); install python3-psd-tools"
          % (sys.executable, e))
    sys.exit(SKIP)


# Shortfalls that are not the engine's to mend, per document: how many
# judged items may be inexact, and why. Everything not listed here must be
# salvaged exactly.
KNOWN_SHORT = {
    # The header announces 48 x 27 x 3 bytes of raw composite, the file holds
    # 10368: a raw composite is copied to the end of the file as it stands,
    # so the announced bytes must be exact and the rest follows them.
    "oiio-corrupt-20260312a.psd": {"composite-excess": "raw composite longer than announced"},
    # Judged by ImageMagick, whose first frame is not the stored composite
    # here: the image data hold FF FF FF, ImageMagick gives 00 00 00.
    "psdtools-elements-8ele.psd": {"composite": (1, "ImageMagick does not show the stored composite")},
}

# Documents psd-tools cannot open but whose undamaged original is in the
# corpus: the original judges the composite, and no layer is expected
# (the damage destroyed the record).
JUDGE_BY = {
    "webtoon-blend-signature-invalid.psd": "webtoon-original.psd",
}

# Bytes written over the layer info length and the layer count.
JUNK = b"\xde\xad\xbe\xef\x7f\x3a"
HUGE_LENGTH = 0x7FFFFFF0


# --- running the tool ----------------------------------------------------------

def run_cli(cli, documents, outdir, timeout=900):
    """Runs belvix-repair --json -q over `documents`; returns (exit status,
    {document file name: JSON object}, stderr)."""
    os.makedirs(outdir, exist_ok=True)
    proc = subprocess.run([cli, "--json", "-q", "-o", outdir] + list(documents),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)
    objects = {}
    for line in proc.stdout.decode("utf-8", "replace").splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            obj = json.loads(line)
        except ValueError:
            raise SystemExit("FAIL: belvix-repair printed a line that is not JSON: %r" % line)
        objects[os.path.basename(obj.get("document", ""))] = obj
    return proc.returncode, objects, proc.stderr.decode("utf-8", "replace")


def salvaged_files(obj):
    """{file name: path} of one document's salvaged files."""
    out = {}
    for rec in obj.get("files", []) if obj else []:
        path = rec.get("filePath") or os.path.join(obj.get("output", ""), rec.get("fileName", ""))
        out[os.path.basename(path)] = path
    return out


# --- judging -------------------------------------------------------------------

class Item:
    """The verdict on one salvaged item."""

    def __init__(self, exact, reason="", planes_ok=None):
        self.exact = exact
        self.reason = reason
        self.planes_ok = planes_ok or []


def judge_planes(path, expected_planes, header_expect, depth):
    """Compares a salvaged document with the expected planes. header_expect:
    (channels, height, width) the document must announce, or None."""
    try:
        hdr, data = pe.salvaged_image_data(path)
    except (OSError, ValueError) as e:
        return Item(False, str(e))
    if any(p is None for p in expected_planes):
        return None  # psd-tools cannot decode a channel: not judged
    if header_expect is not None:
        channels, height, width = header_expect
        if hdr[0] != channels or hdr[1] != height or hdr[2] != width:
            return Item(False, "header announces %d channels %dx%d, expected %d channels %dx%d"
                        % (hdr[0], hdr[2], hdr[1], channels, width, height))
    if hdr[3] != depth:
        return Item(False, "header announces depth %d, expected %d" % (hdr[3], depth))
    planes, rest = pe.split_planes(data, [len(p) for p in expected_planes])
    ok = [a == b for a, b in zip(planes, expected_planes)]
    if all(ok) and not rest:
        return Item(True, planes_ok=ok)
    want = sum(len(p) for p in expected_planes)
    if all(ok) and len(planes) == len(expected_planes) and rest:
        return Item(False, "the announced %d bytes exact, then %d bytes more" % (want, len(rest)), ok)
    if len(data) != want:
        reason = "image data %d bytes, expected %d" % (len(data), want)
    else:
        bad = ok.index(False)
        first = next(i for i, (a, b) in enumerate(zip(planes[bad], expected_planes[bad])) if a != b)
        reason = "plane %d differs from byte %d" % (bad, first)
    return Item(False, reason, ok)


OPENED = {"psd-tools": 0, "ImageMagick only": 0, "neither": 0}


def opens(path):
    """True when psd-tools or ImageMagick can open and decode the document."""
    try:
        PSDImage.open(path).numpy()
        OPENED["psd-tools"] += 1
        return True
    except Exception:
        pass
    r = subprocess.run(["/usr/bin/convert", path + "[0]", "png:/dev/null"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    OPENED["ImageMagick only" if r.returncode == 0 else "neither"] += 1
    return r.returncode == 0


class Verdict:
    """Everything judged for one document run."""

    def __init__(self, name):
        self.name = name
        self.layers = {}      # index -> Item (non-empty layers)
        self.empty = {}       # index -> Item (layers with no pixels)
        self.masks = {}       # index -> Item
        self.composite = None
        self.thumbnail = None
        self.extra = []       # salvaged layer documents no record accounts for
        self.unopenable = []
        self.notes = []

    def exact(self, kind):
        items = getattr(self, kind)
        if isinstance(items, dict):
            return sum(1 for i in items.values() if i.exact), len(items)
        if items is None:
            return 0, 0
        return int(items.exact), 1


def judge(exp, obj, check_open=False, layers_expected=True):
    """Judges one run's salvaged files against psd-tools' reading of the
    original."""
    v = Verdict(os.path.basename(exp.path))
    files = salvaged_files(obj)
    depth = exp.depth
    if layers_expected:
        for layer in exp.layers:
            name = layer.layer_name
            if layer.width == 0 or layer.height == 0:
                # No document of 0 x 0 is written (image programs refuse
                # them); its number stays taken.
                names = [name] + ([layer.mask_name] if layer.masks else [])
                names += [n.replace(".psd", " .psd") for n in names]
                written = [n for n in names if n in files]
                v.empty[layer.index] = Item(not written, "0 x 0 documents written: %s" % written)
                continue
            path = files.get(name)
            if path is None:
                other = name.replace(" .psd", ".psd") if " .psd" in name else name.replace(".psd", " .psd")
                item = Item(False, "missing" + (" (found as %r)" % other if other in files else ""))
            else:
                item = judge_planes(path, layer.layer_planes(),
                                    (len(layer.colour), layer.height, layer.width), depth)
            if item is not None:
                (v.layers if layer.nonempty else v.empty)[layer.index] = item
                if check_open and item.exact and layer.nonempty and not opens(path):
                    v.unopenable.append(name)
            if layer.masks:
                mname = layer.mask_name
                mpath = files.get(mname)
                if mpath is None:
                    mitem = Item(False, "missing")
                else:
                    mitem = judge_planes(mpath, layer.mask_planes(),
                                         (len(layer.colour), layer.height, layer.width), depth)
                if mitem is not None:
                    v.masks[layer.index] = mitem
        count = len(exp.layers) if layers_expected else 0
        for name in files:
            if name.startswith("layer") and name.endswith(".psd"):
                num = name[len("layer"):].split("_")[0]
                if num.isdigit() and int(num) >= count:
                    v.extra.append(name)
    comp = [p for n, p in files.items() if n.endswith("_repaired.psd")]
    if exp.composite is not None:
        if not comp:
            v.composite = Item(False, "missing")
        else:
            h = exp.header
            v.composite = judge_planes(comp[0], [exp.composite], (h.channels, h.height, h.width), depth)
            if check_open and v.composite.exact and not opens(comp[0]):
                v.unopenable.append(os.path.basename(comp[0]))
    else:
        v.notes.append("composite not judged: psd-tools cannot decode it (%s)" % exp.composite_error)
    for r in exp.refused:
        v.notes.append("record %dx%d at (%d, %d) is implausible: not expected"
                       % (r.right - r.left, r.bottom - r.top, r.left, r.top))
    jpeg = exp.thumbnail_jpeg()
    if jpeg is not None:
        thumbs = [p for n, p in files.items() if n.endswith("_thumbnail.jpg")]
        if not thumbs:
            v.thumbnail = Item(False, "missing")
        else:
            with open(thumbs[0], "rb") as f:
                v.thumbnail = Item(f.read() == jpeg, "bytes differ from resource 0x040C")
    return v


def judge_by_magick(path, obj):
    """For an 8-bit grey or RGB document psd-tools cannot read: ImageMagick
    judges the colour channels of the layers that have pixels (matched in
    order) and the composite. Masks are not judged: ImageMagick applies
    them."""
    name = os.path.basename(path)
    with open(path, "rb") as f:
        head = f.read(26)
    channels, height, width, depth, mode = struct.unpack(">HIIHH", head[12:26])
    frames = pe.magick_frames(path)
    if depth != 8 or mode not in (1, 3) or not frames:
        print("%s: ImageMagick cannot judge it either -- not judged" % name)
        return None
    print("%s is judged by ImageMagick (colour channels of layers with pixels, composite)" % name)
    v = Verdict(name)
    v.notes.append("judged by ImageMagick")
    colour = 1 if mode == 1 else 3
    files = salvaged_files(obj)
    docs = []
    for fname, fpath in files.items():
        num = fname[len("layer"):].split("_")[0] if fname.startswith("layer") else ""
        if num.isdigit():
            try:
                hdr, _ = pe.salvaged_image_data(fpath)
            except (OSError, ValueError):
                continue
            if hdr[1] > 0 and hdr[2] > 0:
                docs.append((int(num), fpath, hdr))
    docs.sort()
    layers = frames[1:]
    if len(docs) != len(layers):
        v.notes.append("%d layers with pixels salvaged, ImageMagick reads %d" % (len(docs), len(layers)))
    for i, (w, h) in enumerate(layers):
        if i >= len(docs):
            v.layers[i] = Item(False, "missing")
            continue
        num, fpath, hdr = docs[i]
        planes = pe.magick_planes(path, i + 1, colour)
        if planes is None or (hdr[2], hdr[1]) != (w, h):
            v.layers[num] = Item(False, "size %dx%d, ImageMagick reads %dx%d" % (hdr[2], hdr[1], w, h))
            continue
        v.layers[num] = judge_planes(fpath, planes, (colour, h, w), 8)
    comp = [p for n, p in files.items() if n.endswith("_repaired.psd")]
    if channels in (1, 3, 4) and not (mode == 1 and channels != 1):
        planes = pe.magick_planes(path, 0, channels if mode == 3 else 1)
        if planes is not None:
            v.composite = (judge_planes(comp[0], planes, (channels, height, width), 8)
                           if comp else Item(False, "missing"))
    return v


def tally_line(v):
    cells = []
    for kind in ("layers", "masks", "composite", "thumbnail"):
        e, n = v.exact(kind)
        cells.append("%3d/%-3d" % (e, n) if n else "   -   ")
    return "%-40s %s  %s  %s  %s" % ((v.name,) + tuple(cells))


def print_failures(v, prefix="   "):
    for kind in ("layers", "empty", "masks"):
        for idx, item in sorted(getattr(v, kind).items()):
            if not item.exact:
                print("%s%s %d: %s" % (prefix, kind.rstrip("s") if kind != "empty" else "empty layer",
                                        idx, item.reason))
    for kind in ("composite", "thumbnail"):
        item = getattr(v, kind)
        if item is not None and not item.exact:
            print("%s%s: %s" % (prefix, kind, item.reason))
    for name in v.extra:
        print("%sextra layer document %r: a record psd-tools does not know" % (prefix, name))
    for name in v.unopenable:
        print("%s%r opens in neither psd-tools nor ImageMagick" % (prefix, name))
    for note in v.notes:
        print("%s(%s)" % (prefix, note))


def print_table(verdicts, title):
    print("\n== %s ==" % title)
    print("%-40s %-7s  %-7s  %-7s  %-7s" % ("document", "layers", "masks", "compos.", "thumb."))
    totals = {k: [0, 0] for k in ("layers", "masks", "composite", "thumbnail")}
    for v in verdicts:
        print(tally_line(v))
        print_failures(v)
        for k in totals:
            e, n = v.exact(k)
            totals[k][0] += e
            totals[k][1] += n
    print("TOTAL exact: layers %d/%d, masks %d/%d, composites %d/%d, thumbnails %d/%d"
          % tuple(x for k in ("layers", "masks", "composite", "thumbnail") for x in totals[k]))
    return totals


# --- documents -----------------------------------------------------------------

def fixture_documents(folder):
    names = sorted(n for n in os.listdir(folder)
                   if n.lower().endswith((".psd", ".pdd", ".psb")))
    return [os.path.join(folder, n) for n in names]


def version_of(path):
    with open(path, "rb") as f:
        head = f.read(6)
    return struct.unpack(">H", head[4:6])[0] if len(head) == 6 and head[:4] == b"8BPS" else 0


def load_expected(paths, quiet=False):
    """{path: Expected}; unreadable documents are reported and left out."""
    out = {}
    for p in paths:
        try:
            out[p] = pe.Expected(p)
        except pe.Unreadable as e:
            if not quiet:
                print("psd-tools cannot read %s: %s -- not judged" % (os.path.basename(p), e))
    return out


# --- modes -----------------------------------------------------------------------

def mode_real(args):
    if not os.path.isdir(args.fixtures):
        print("SKIP: no fixture folder at %s (the real documents are not part of a clone)" % args.fixtures)
        return SKIP
    docs = fixture_documents(args.fixtures)
    v1 = [d for d in docs if version_of(d) in (1, 2)]
    psb = [d for d in docs if version_of(d) == 2]
    failed = []
    with tempfile.TemporaryDirectory(prefix="belvix-corpus-") as tmp:
        # A version the format does not have, with nothing after the header
        # to infer one from, stays invalid.
        if psb:
            with open(psb[0], "rb") as f:
                b = bytearray(f.read(26))
            b[4:6] = b"\x00\x03"
            b += bytes(range(256)) * 4
            bad = os.path.join(tmp, "version3.psb")
            with open(bad, "wb") as f:
                f.write(b)
            rc, objs, err = run_cli(args.cli, [bad], os.path.join(tmp, "bad"))
            o = objs.get("version3.psb")
            if rc != 2 or o is None or o.get("outcome") != "invalid":
                failed.append("a version-3 copy of %s: exit %d, %r, expected invalid" % (os.path.basename(psb[0]), rc, o))

        rc, objs, err = run_cli(args.cli, v1, os.path.join(tmp, "out"))
        if rc < 0 or rc > 2:
            failed.append("belvix-repair exit status %d over the documents:\n%s" % (rc, err[-3000:]))
        print("documents: %d (%d of version 2), exit status %d" % (len(v1), len(psb), rc))
        for d in v1:
            o = objs.get(os.path.basename(d))
            if o is None:
                failed.append("%s: no JSON object" % os.path.basename(d))
            elif o.get("outcome") != "complete":
                print("  %s: outcome %s" % (os.path.basename(d), o.get("outcome")))

        expected = load_expected(v1)
        verdicts = []
        for d in v1:
            name = os.path.basename(d)
            exp = expected.get(d)
            layers_expected = True
            if exp is None and name in JUDGE_BY:
                judge_path = os.path.join(args.fixtures, JUDGE_BY[name])
                exp = load_expected([judge_path]).get(judge_path)
                layers_expected = False
                if exp is not None:
                    print("%s is judged by %s (composite only)" % (name, JUDGE_BY[name]))
            if exp is None:
                v = judge_by_magick(d, objs.get(name))
                if v is not None:
                    verdicts.append(v)
                continue
            v = judge(exp, objs.get(name), check_open=True, layers_expected=layers_expected)
            v.name = name
            verdicts.append(v)
        print_table(verdicts, "real documents, intact")
        failed += check_floors(verdicts)
    return report(failed)


def check_floors(verdicts):
    failed = []
    for v in verdicts:
        allowed = KNOWN_SHORT.get(v.name, {})
        for kind in ("layers", "masks", "composite", "thumbnail"):
            e, n = v.exact(kind)
            if kind == "composite" and allowed.get("composite-excess") and v.composite is not None:
                if not v.composite.exact and v.composite.planes_ok and all(v.composite.planes_ok):
                    continue
            if e < n - allowed.get(kind, (0, ""))[0]:
                failed.append("%s: %s %d/%d exact" % (v.name, kind, e, n))
        short_empty = [i for i, it in v.empty.items() if not it.exact]
        if short_empty and not allowed.get("empty"):
            failed.append("%s: empty layers %s salvaged as documents of 0 x 0" % (v.name, short_empty))
        if v.extra:
            failed.append("%s: extra layer documents %s" % (v.name, v.extra))
        if v.unopenable:
            failed.append("%s: documents that open nowhere: %s" % (v.name, v.unopenable))
    return failed


def report(failed):
    if sum(OPENED.values()):
        print("salvaged layer and composite documents opened: %s"
              % ", ".join("%d by %s" % (n, k) for k, n in OPENED.items()))
    if failed:
        print("\nFAILED:")
        for f in failed:
            print("  " + f)
        return 1
    print("\nOK")
    return 0


# --- damage ------------------------------------------------------------------------

def damage_junk_layer_info(exp):
    cm, ir, lm, img = exp.section_offsets()
    b = bytearray(exp.raw)
    if struct.unpack(">I", b[lm:lm + 4])[0] < len(JUNK) or lm + 4 + len(JUNK) > len(b):
        return None
    b[lm + 4:lm + 4 + len(JUNK)] = JUNK
    return bytes(b), {}


def damage_huge_resources(exp):
    cm, ir, lm, img = exp.section_offsets()
    b = bytearray(exp.raw)
    b[ir:ir + 4] = struct.pack(">I", HUGE_LENGTH)
    # The layer and mask length is now read from far past the end of the
    # file: the stored section end is lost. The composite can only be found
    # from the end of the filter-mask block, when that is where the image
    # data begin.
    f = exp.raw.find(b"8BIMFMsk", 26)
    composite = False
    if f > 0 and f + 12 <= len(b):
        end = f + 12 + struct.unpack(">i", exp.raw[f + 8:f + 12])[0]
        composite = end == img
    return bytes(b), {"composite": "exact" if composite else "absent"}


def damage_cut_composite(exp):
    cm, ir, lm, img = exp.section_offsets()
    b = exp.raw
    if img + 2 > len(b):
        return None
    h = exp.header
    compression = struct.unpack(">H", b[img:img + 2])[0]
    start = img + 2 + (h.height * h.channels * 2 if compression == 1 else 0)
    if len(b) - start < 4:
        return None
    cut = start + (len(b) - start) // 2
    return b[:cut], {"composite": "prefix"}


def damage_zero_4k(exp):
    """Zeroes 4 KiB inside the largest channel of one layer."""
    best = None
    for layer in exp.layers:
        for info, cd in zip(layer.record.channel_info, layer.channels):
            # Prefer a colour channel, then the longest.
            key = (int(info.id) >= 0, len(cd.data))
            if len(cd.data) >= 4096 + 512 and (best is None or key > best[0]):
                best = (key, layer, int(info.id), cd)
    if best is None:
        return None
    _, layer, cid, cd = best
    needle = struct.pack(">H", cd.compression.value) + cd.data
    at = exp.raw.find(needle)
    if at < 0 or exp.raw.find(needle, at + 1) >= 0:
        return None
    start = at + 2 + (len(cd.data) - 4096) // 2
    b = bytearray(exp.raw)
    b[start:start + 4096] = bytes(4096)
    return bytes(b), {"layer": layer.index, "channel": cid}


DAMAGES = {
    "junk-layer-info": damage_junk_layer_info,
    "huge-resources": damage_huge_resources,
    "cut-composite": damage_cut_composite,
    "zero-4k": damage_zero_4k,
}


def composite_prefix(exp, obj):
    files = salvaged_files(obj)
    comp = [p for n, p in files.items() if n.endswith("_repaired.psd")]
    if not comp:
        return False, "missing"
    try:
        _, data = pe.salvaged_image_data(comp[0])
    except (OSError, ValueError) as e:
        return False, str(e)
    if not data:
        return False, "empty image data"
    if exp.composite[:len(data)] != data:
        return False, "not a prefix of the composite (%d bytes)" % len(data)
    return True, "%d of %d bytes" % (len(data), len(exp.composite))


def mode_damaged(args):
    kind = args.kind
    make = DAMAGES[kind]
    sources = [args.sample]
    if os.path.isdir(args.fixtures):
        sources += [d for d in fixture_documents(args.fixtures) if version_of(d) == 1]
    else:
        print("note: no fixture folder at %s; damaging the sample only" % args.fixtures)
    expected = load_expected(sources, quiet=True)
    failed = []
    with tempfile.TemporaryDirectory(prefix="belvix-damaged-") as tmp:
        damaged, plans = [], {}
        os.makedirs(os.path.join(tmp, "in"))
        for src, exp in expected.items():
            made = make(exp)
            if made is None:
                continue
            data, plan = made
            path = os.path.join(tmp, "in", os.path.basename(src))
            with open(path, "wb") as f:
                f.write(data)
            damaged.append(path)
            plans[os.path.basename(src)] = (exp, plan)
        if not damaged:
            print("SKIP: no document lends itself to damage %r" % kind)
            return SKIP
        rc0, intact_objs, _ = run_cli(args.cli, [e.path for e, _ in plans.values()], os.path.join(tmp, "intact"))
        rc, objs, err = run_cli(args.cli, damaged, os.path.join(tmp, "out"))
        if rc < 0 or rc > 2:
            failed.append("belvix-repair exit status %d on damaged copies:\n%s" % (rc, err[-3000:]))
        intact, hurt = [], []
        for name, (exp, plan) in sorted(plans.items()):
            iv = judge(exp, intact_objs.get(name))
            dv = judge(exp, objs.get(name))
            intact.append(iv)
            hurt.append(dv)
            failed += compare_runs(kind, exp, iv, dv, plan, objs.get(name))
        print_table(intact, "intact originals")
        print_table(hurt, "damaged copies: %s" % kind)
    return report(failed)


def compare_runs(kind, exp, iv, dv, plan, obj):
    """What the intact run salvaged exactly must stay exact, apart from what
    the damage plan destroys."""
    failed = []
    name = iv.name
    hit_layer, hit_channel = plan.get("layer"), plan.get("channel")
    for group in ("layers", "empty", "masks"):
        for idx, item in getattr(iv, group).items():
            if not item.exact:
                continue
            d = getattr(dv, group).get(idx)
            damaged_here = idx == hit_layer and ((hit_channel >= 0) == (group != "masks"))
            if damaged_here:
                # Every plane but the zeroed channel's must still be exact.
                layer = exp.layers[idx]
                chans = layer.colour if group != "masks" else layer.masks
                pos = [c for c, _, _ in chans].index(hit_channel)
                if group == "masks":
                    first = sum(3 if coded else 1 for _, _, coded in chans[:pos])
                    hit = range(first, first + (3 if chans[pos][2] else 1))
                else:
                    hit = range(pos, pos + 1)
                if d is None or not d.planes_ok or not all(ok for i, ok in enumerate(d.planes_ok) if i not in hit):
                    failed.append("%s [%s]: layer %d: planes other than channel %d's not exact (%s)"
                                  % (name, kind, idx, hit_channel, d.reason if d else "missing"))
                continue
            if d is None or not d.exact:
                failed.append("%s [%s]: %s %d exact before, now: %s"
                              % (name, kind, group.rstrip("s"), idx, d.reason if d else "missing"))
    if iv.thumbnail is not None and iv.thumbnail.exact and kind != "cut-composite":
        if dv.thumbnail is None or not dv.thumbnail.exact:
            failed.append("%s [%s]: thumbnail lost" % (name, kind))
    expect = plan.get("composite", "exact")
    if iv.composite is not None and iv.composite.exact:
        if expect == "exact" and not dv.composite.exact:
            failed.append("%s [%s]: composite exact before, now: %s" % (name, kind, dv.composite.reason))
        elif expect == "prefix":
            ok, why = composite_prefix(exp, obj)
            dv.notes.append("cut composite: " + why)
            if not ok:
                failed.append("%s [%s]: cut composite: %s" % (name, kind, why))
        elif expect == "absent" and dv.composite.reason != "missing" and not dv.composite.exact:
            # Without the stored section end there is nothing to find the
            # image data by: no composite is better than a wrong one.
            failed.append("%s [%s]: a composite from unknown bytes: %s" % (name, kind, dv.composite.reason))
    return failed


def mode_sample(args):
    folder = args.samples
    original = os.path.join(folder, "original-sample.psd")
    damaged = os.path.join(folder, "damaged-sample.psd")
    exp = pe.Expected(original)
    failed = []
    # The intact sample is a document other readers take whole.
    try:
        psd = PSDImage.open(original)
        for layer in psd:
            layer.numpy()
        psd.numpy()
    except Exception as e:
        failed.append("psd-tools cannot decode original-sample.psd: %r" % e)
    if subprocess.run([pe.CONVERT, original + "[0]", "png:/dev/null"],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        failed.append("ImageMagick cannot read original-sample.psd")
    with tempfile.TemporaryDirectory(prefix="belvix-sample-") as tmp:
        rc, objs, err = run_cli(args.cli, [damaged], tmp)
        obj = objs.get("damaged-sample.psd")
        if rc != 0 or obj is None or obj.get("outcome") != "complete":
            failed.append("belvix-repair on the damaged sample: exit %d, %r\n%s" % (rc, obj, err[-2000:]))
        v = judge(exp, obj, check_open=True)
        v.name = "damaged-sample.psd"
        print_table([v], "the bundled sample")
        failed += check_floors([v])
        if len(v.layers) != 4 or len(v.masks) != 4:
            failed.append("the sample should have 4 layers and 4 masks judged")
    return report(failed)


def mode_variants(args):
    sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
    import make_sample
    failed = []
    with tempfile.TemporaryDirectory(prefix="belvix-variants-") as tmp:
        docs, expected = [], {}
        for kind in sorted(make_sample.CODECS):
            path = os.path.join(tmp, "variant-%s.psd" % kind)
            make_sample.write_variant(kind, path)
            exp = pe.Expected(path)
            junk = damage_junk_layer_info(exp)[0]
            jpath = os.path.join(tmp, "variant-%s-junk.psd" % kind)
            with open(jpath, "wb") as f:
                f.write(junk)
            docs += [path, jpath]
            expected[os.path.basename(path)] = expected[os.path.basename(jpath)] = exp
        rc, objs, err = run_cli(args.cli, docs, os.path.join(tmp, "out"))
        if rc != 0:
            failed.append("belvix-repair exit status %d:\n%s" % (rc, err[-2000:]))
        verdicts = []
        for d in docs:
            name = os.path.basename(d)
            v = judge(expected[name], objs.get(name), check_open=True)
            v.name = name
            verdicts.append(v)
        print_table(verdicts, "channel coding variants")
        failed += check_floors(verdicts)
    return report(failed)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=("real", "damaged", "sample", "variants"))
    ap.add_argument("--cli", required=True, help="path of belvix-repair")
    ap.add_argument("--fixtures", default="", help="folder of real documents")
    ap.add_argument("--samples", default=os.path.join(HERE, "..", "..", "samples"))
    ap.add_argument("--kind", choices=sorted(DAMAGES), help="damage to make (mode damaged)")
    args = ap.parse_args()
    args.sample = os.path.join(args.samples, "original-sample.psd")
    if not os.access(args.cli, os.X_OK):
        print("FAIL: belvix-repair not found at %s" % args.cli)
        return 1
    if args.mode == "real":
        return mode_real(args)
    if args.mode == "damaged":
        if not args.kind:
            ap.error("damaged needs --kind")
        return mode_damaged(args)
    if args.mode == "variants":
        return mode_variants(args)
    return mode_sample(args)


if __name__ == "__main__":
    sys.exit(main())
