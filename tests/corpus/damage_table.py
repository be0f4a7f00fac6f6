#!/usr/bin/python3
"""The damage table: realistic damage to many documents, and how much of
what could be recovered comes back exactly.

Documents: the project's own sample writer (scripts/make_sample.py, every
channel coding), large-document (version 2) copies of documents written by
psd-tools, and the real documents of the fixture folder. Each is damaged in a
temporary folder, in every kind of KINDS (a row of the table); belvix-repair
repairs the damaged copies, and psd-tools, reading the ORIGINAL, judges what
comes back.

An item (a layer's colour document, its mask document, the composite) is
recoverable when none of the bytes it is made of was damaged: the record's
rectangle, channel list, signature, flags, extra data length and mask data,
the item's channel data; for the composite its image data. Lengths of whole
sections (the colour mode, resources, layer and mask, layer info lengths) and
the layer count are not counted: they only say where things are, and a
perfect salvager finds them without. The header is not counted either: the
composite's sizes can be inferred from what is left.

Printed per kind: documents, recoverable items, exact ones among them, the
recoverable items written but not exact (worse than none), and any
salvaged layer document that holds another layer's pixels (must be 0).

  damage_table.py --cli CLI [--before CLI] [--fixtures DIR] [--subset]

--subset: the built documents and a few small real ones (for CTest); the
table then fails (exit 1) when a layer carries another layer's pixels, when
the tool crashes, or when a kind that must salvage everything recoverable
does not. Exit 77: psd-tools is missing.
"""

import argparse
import io
import logging
import os
import random
import struct
import subprocess
import sys
import tempfile
import warnings

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.dont_write_bytecode = True

warnings.simplefilter("ignore")
logging.disable(logging.CRITICAL)

try:
    import psd_expect as pe
    import check_corpus as cc
    from psd_tools.psd import PSD
except ImportError as e:  # pragma: no cover - depends on the machine
    print("SKIP: psd-tools is not importable by %s (%s)" % (sys.executable, e))
    sys.exit(SKIP)
import make_sample

# Real documents of the CTest subset: small, of both versions, with masks.
SUBSET_REAL = ["oov-mod.psd", "oov-psb-compat.psb", "psdtools-32bit5x5.psb", "psdtools-layer-mask-data.psd"]

# Kinds whose every recoverable item must come back (checked with --subset).
COMPLETE_KINDS = {"psb-intact", "psb-junk-layer-info", "channel-count", "zero-26", "cut-40", "cut-60", "cut-90"}


# --- where each item's bytes are ----------------------------------------------

def layer_info_bodies(exp):
    """Offsets of the layer count of each layer info the document holds (its
    own, then those of the 16- and 32-bit blocks), in psd-tools' order."""
    b = exp.raw
    w = exp.length_width
    cm, ir, lm, img = exp.section_offsets()
    bodies = []
    li = lm + w
    if int.from_bytes(b[li:li + w], "big") > 0:
        bodies.append(li + w)
    for key in (b"Lr16", b"Lr32"):
        found = [b.find(sig + key, li) for sig in (b"8BIM", b"8B64")]
        found = [a for a in found if 0 < a < img]
        at = min(found) if found else -1
        if at > 0:
            bodies.append(at + 8 + w)  # both keys carry 8-byte lengths in version 2
    return bodies


def item_ranges(exp):
    """{("layer"|"mask", index): [(start, end)], ("composite",): [...]}: the
    bytes each item is made of."""
    b = exp.raw
    w = exp.length_width
    out = {}
    records = []
    for body in layer_info_bodies(exp):
        count = abs(struct.unpack(">h", b[body:body + 2])[0])
        pos = body + 2
        recs = []
        for _ in range(count):
            start = pos
            n = struct.unpack(">H", b[pos + 16:pos + 18])[0]
            entries = []
            for j in range(n):
                e = pos + 18 + j * (2 + w)
                entries.append((struct.unpack(">h", b[e:e + 2])[0], int.from_bytes(b[e + 2:e + 2 + w], "big")))
            sig = pos + 18 + n * (2 + w)
            extra = struct.unpack(">I", b[sig + 12:sig + 16])[0]
            mask = struct.unpack(">I", b[sig + 16:sig + 20])[0]
            own = [(start, start + 16), (start + 18, sig), (sig, sig + 20 + mask)]
            recs.append((own, entries))
            pos = sig + 16 + extra
        data = pos
        for own, entries in recs:
            chans = []
            for cid, length in entries:
                chans.append((cid, (data, data + length)))
                data += length
            records.append((own, chans))
    # The same records psd-tools reads, minus the implausible ones.
    plain = []
    for info in pe.layer_infos(exp.psd):
        plain += [exp.plausible(r) for r in (info.layer_records or [])]
    if len(plain) != len(records):
        return None
    index = 0
    for (own, chans), ok in zip(records, plain):
        if not ok:
            continue
        out[("layer", index)] = own + [r for cid, r in chans if cid >= 0]
        out[("mask", index)] = own + [r for cid, r in chans if cid < 0]
        index += 1
    cm, ir, lm, img = exp.section_offsets()
    if exp.psd.image_data is not None:
        out[("composite",)] = [(img, img + 2 + len(exp.psd.image_data.data))]
    return out


def intact(ranges, damaged):
    return not any(s < de and ds < e for s, e in ranges for ds, de in damaged)


# --- damage ----------------------------------------------------------------------

NOTES = []  # what a full table prints after it

JUNK = b"\xde\xad\xbe\xef\x7f\x3a\x11\x22\x33\x44"


def plausible_records(exp):
    """(offset of the count field, layer) of every non-empty layer."""
    out = []
    b = exp.raw
    w = exp.length_width
    layers = iter(exp.layers)
    for body in layer_info_bodies(exp):
        count = abs(struct.unpack(">h", b[body:body + 2])[0])
        pos = body + 2
        for _ in range(count):
            n = struct.unpack(">H", b[pos + 16:pos + 18])[0]
            sig = pos + 18 + n * (2 + w)
            out.append(pos + 16)
            pos = sig + 16 + struct.unpack(">I", b[sig + 12:sig + 16])[0]
    return out


def psb_intact(exp, rng):
    return (exp.raw, []) if exp.header.version == 2 else None


def psb_junk_layer_info(exp, rng):
    if exp.header.version != 2:
        return None
    cm, ir, lm, img = exp.section_offsets()
    at = lm + 8
    b = bytearray(exp.raw)
    b[at:at + len(JUNK)] = JUNK
    return bytes(b), [(at, at + len(JUNK))]


def zero(n):
    def make(exp, rng):
        b = bytearray(exp.raw)
        b[:n] = bytes(min(n, len(b)))
        return bytes(b), [(0, n)]
    return make


def channel_count(exp, rng):
    counts = plausible_records(exp)
    if len(counts) < 2:
        return None
    at = counts[len(counts) // 2]
    b = bytearray(exp.raw)
    b[at:at + 2] = b"\x7f\x3a"
    return bytes(b), [(at, at + 2)]


def huge_resources(exp, rng):
    cm, ir, lm, img = exp.section_offsets()
    b = bytearray(exp.raw)
    b[ir:ir + 4] = struct.pack(">I", 0x7FFFFFF0)
    return bytes(b), [(ir, ir + 4)]


def sectors(exp, rng):
    b = bytearray(exp.raw)
    count = (len(b) + 511) // 512
    hit = []
    for s in sorted(rng.sample(range(count), min(8, count))):
        junk = bytes(rng.randrange(256) for _ in range(512))
        b[s * 512:s * 512 + 512] = junk[:len(b) - s * 512]
        hit.append((s * 512, s * 512 + 512))
    return bytes(b), hit


def cut(fraction):
    def make(exp, rng):
        n = int(len(exp.raw) * fraction)
        return exp.raw[:n], [(n, len(exp.raw))]
    return make


KINDS = [
    ("psb-intact", psb_intact),
    ("psb-junk-layer-info", psb_junk_layer_info),
    ("zero-26", zero(26)),
    ("zero-4096", zero(4096)),
    ("channel-count", channel_count),
    ("huge-resources", huge_resources),
    ("sectors-8x512", sectors),
    ("cut-60", cut(0.6)),
    ("cut-40", cut(0.4)),
    ("cut-90", cut(0.9)),
]


# --- documents -------------------------------------------------------------------

def to_psb(raw):
    """The document rewritten by psd-tools as version 2 (channels and
    composite coded again for the version's row counts); None when
    psd-tools cannot."""
    try:
        p = PSD.read(io.BytesIO(raw))
        h = p.header
        info = p.layer_and_mask_information.layer_info
        if info is not None and info.layer_records:
            for rec, chans in zip(info.layer_records, info.channel_image_data):
                for ci, cd, (w, hh) in zip(rec.channel_info, chans, rec.channel_sizes):
                    cd.set_data(cd.get_data(w, hh, h.depth, 1), w, hh, h.depth, 2)
                    ci.length = len(cd.data) + 2
        image = p.image_data.get_data(h, False)
        h.version = 2
        p.image_data.set_data([image], h)
        out = io.BytesIO()
        p.write(out)
        data = out.getvalue()
        return data
    except Exception:
        return None


def built_documents(folder):
    paths = []
    for kind in sorted(make_sample.CODECS):
        path = os.path.join(folder, "sample-%s.psd" % kind)
        make_sample.write_variant(kind, path)
        paths.append(path)
        if kind in ("rle", "raw"):
            with open(path, "rb") as f:
                psb = to_psb(f.read())
            if psb is not None:
                p2 = os.path.join(folder, "sample-%s-psdtools.psb" % kind)
                with open(p2, "wb") as f:
                    f.write(psb)
                paths.append(p2)
    return paths


def real_documents(fixtures, subset):
    if not os.path.isdir(fixtures):
        return []
    names = cc.fixture_documents(fixtures)
    if subset:
        names = [n for n in names if os.path.basename(n) in SUBSET_REAL]
    return names


# --- judging -----------------------------------------------------------------------

def foreign(exp, obj):
    """Salvaged layer documents that hold another layer's colour planes."""
    files = cc.salvaged_files(obj)
    planes = {}
    for layer in exp.layers:
        if layer.nonempty and all(p is not None for p in layer.layer_planes()):
            planes[layer.index] = b"".join(layer.layer_planes())
    found = []
    for name, path in files.items():
        if not (name.startswith("layer") and name.endswith(".psd")):
            continue
        num = name[len("layer"):].split("_")[0]
        if not num.isdigit():
            continue
        try:
            _, data = pe.salvaged_image_data(path)
        except (OSError, ValueError):
            continue
        own = planes.get(int(num))
        if data and data != own and any(data == p for i, p in planes.items() if i != int(num)):
            found.append(name)
    return found


def measure(cli, sources, tmp):
    """{kind: [documents, recoverable, exact, foreign, exact of the rest]}
    and a list of faults."""
    table = {k: [0, 0, 0, 0, 0, 0] for k, _ in KINDS}
    faults = []
    notes = NOTES
    out = os.path.join(tmp, "out-%d" % len(os.listdir(tmp)))
    for kind, make in KINDS:
        folder = os.path.join(out, kind)
        os.makedirs(os.path.join(folder, "in"))
        plans = {}
        for exp, ranges in sources:
            made = make(exp, random.Random(os.path.basename(exp.path) + kind))
            if made is None:
                continue
            data, damaged = made
            path = os.path.join(folder, "in", os.path.basename(exp.path))
            with open(path, "wb") as f:
                f.write(data)
            plans[os.path.basename(path)] = (exp, ranges, damaged, path)
        if not plans:
            continue
        rc, objs, err = cc.run_cli(cli, [p for _, _, _, p in plans.values()], os.path.join(folder, "out"))
        if rc < 0 or rc > 2:
            faults.append("%s: exit status %d\n%s" % (kind, rc, err[-2000:]))
        row = table[kind]
        for name, (exp, ranges, damaged, path) in sorted(plans.items()):
            row[0] += 1
            obj = objs.get(name)
            if kind.startswith("zero-") and obj is not None and obj.get("outcome") == "complete" \
                    and obj.get("headerInferred") is not True:
                faults.append("%s: %s: no \"headerInferred\": true in the JSON" % (kind, name))
            v = cc.judge(exp, obj)
            items = [(("layer", i), it) for i, it in v.layers.items()]
            items += [(("mask", i), it) for i, it in v.masks.items()]
            if v.composite is not None:
                items.append((("composite",), v.composite))
            for key, item in items:
                if key not in ranges:
                    continue
                if intact(ranges[key], damaged):
                    row[1] += 1
                    row[2] += int(item.exact)
                    row[5] += int(not item.exact and not item.reason.startswith("missing"))
                    if not item.exact:
                        miss = "%s: %s %s: %s" % (kind, name, " ".join(map(str, key)), item.reason)
                        (faults if kind in COMPLETE_KINDS else notes).append(miss)
                else:
                    row[4] += int(item.exact)
            wrong = foreign(exp, objs.get(name))
            row[3] += len(wrong)
            if wrong:
                faults.append("%s: %s: layer documents with another layer's pixels: %s" % (kind, name, wrong))
    return table, faults


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--before", help="a second belvix-repair (an earlier build) measured the same way")
    ap.add_argument("--fixtures", default="")
    ap.add_argument("--subset", action="store_true")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="belvix-damage-") as tmp:
        built = built_documents(tmp)
        paths = built + real_documents(args.fixtures, args.subset)
        sources = []
        for path in paths:
            try:
                exp = pe.Expected(path)
            except pe.Unreadable:
                continue
            ranges = item_ranges(exp)
            if ranges is not None:
                sources.append((exp, ranges))
        print("documents: %d (%d built, %d of version 2)"
              % (len(sources), sum(1 for e, _ in sources if e.path in built),
                 sum(1 for e, _ in sources if e.header.version == 2)))
        runs = [("after", args.cli)] + ([("before", args.before)] if args.before else [])
        results = {}
        faults = []
        for label, cli in runs:
            results[label], f = measure(cli, sources, tmp)
            if label == "after":
                faults = f
    print("\n%-22s %5s %12s %14s %6s %8s" % ("kind", "docs", "recoverable", "exact", "wrong", "foreign")
          + ("   %14s" % "before" if args.before else ""))
    totals = {label: [0, 0, 0, 0, 0, 0] for label in results}
    for kind, _ in KINDS:
        row = results["after"][kind]
        if row[0] == 0:
            continue
        line = "%-22s %5d %12d %8d (%3d%%) %6d %8d" % (kind, row[0], row[1], row[2], 100 * row[2] // max(row[1], 1),
                                                    row[5], row[3])
        if args.before:
            b = results["before"][kind]
            line += "   %8d (%3d%%)" % (b[2], 100 * b[2] // max(b[1], 1))
        print(line)
        for label in results:
            r = results[label][kind]
            for i in range(6):
                totals[label][i] += r[i]
    t = totals["after"]
    line = "%-22s %5d %12d %8d (%3d%%) %6d %8d" % ("TOTAL", t[0], t[1], t[2], 100 * t[2] // max(t[1], 1), t[5], t[3])
    if args.before:
        b = totals["before"]
        line += "   %8d (%3d%%)" % (b[2], 100 * b[2] // max(b[1], 1))
    print(line)
    if args.subset:
        if faults:
            print("\nFAILED:")
            for f in faults:
                print("  " + f)
            return 1
        print("\nOK")
    elif faults or NOTES:
        print("\nnotes:")
        for f in faults + NOTES[:len(NOTES) // len(runs)]:
            print("  " + f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
