#!/usr/bin/python3
"""Checks the rebuilt layered document belvix-repair writes against an
independent reader.

psd-tools reads each ORIGINAL document and the rebuilt "<name>_layered.psd"
(or .psb); psd-tools' PSDImage must open the rebuilt one, and for every
layer record of the original the rebuilt record in the same place must have
the same name (Pascal and Unicode), rectangle, blend mode, opacity, clipping,
visibility, group role (section divider kind) and the same decoded pixels in
every channel, masks included; its composite must equal the original's.

Modes:
  real      every document of the fixture folder psd-tools reads (version 2
            ones rebuilt as version 2)
  damaged   damaged copies (--kind, made here as check_corpus.py makes them):
            every layer keeps its place and attributes; pixels stay exact
            except the zeroed channel; a cut composite keeps its salvaged
            rows and is completed by a flattening

Prints a tally per document and in total, and which composite each rebuilt
document carries (salvaged or completed by a flattening). Exit status: 0
pass, 1 fail, 77 skipped (no fixture folder / no psd-tools).
"""

import argparse
import io
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import check_corpus as cc  # noqa: E402  (exits 77 without psd-tools)
import psd_expect as pe    # noqa: E402
from psd_tools import PSDImage          # noqa: E402
from psd_tools.constants import Tag     # noqa: E402
from psd_tools.psd import PSD           # noqa: E402

SKIP = 77

# Documents whose original psd-tools reads but whose layers cannot be
# judged, and why.
NOT_JUDGED = {
    # Layers of 16-bit data under an 8-bit header: their planes cannot be
    # told from the header, and 8 channels fail to decode in the original.
    "oiio-corrupt-20260312a.psd": "header depth disagrees with the layers' data",
}


def layered_path(obj):
    for rec in (obj or {}).get("files", []):
        path = rec.get("filePath", "")
        if path.endswith(("_layered.psd", "_layered.psb")):
            return path
    return None


def salvaged_composite(obj):
    """The image data of the repaired composite document, or None."""
    for rec in (obj or {}).get("files", []):
        path = rec.get("filePath", "")
        if path.endswith("_repaired.psd"):
            try:
                return pe.salvaged_image_data(path)[1]
            except (OSError, ValueError):
                return None
    return None


def records_of(psd):
    """Every layer record of a low-level PSD, with its channel data, from the
    layer info and the 16/32-bit blocks."""
    out = []
    for info in pe.layer_infos(psd):
        out += list(zip(info.layer_records or [], info.channel_image_data or []))
    return out


def unicode_name(record):
    blocks = record.tagged_blocks
    if blocks is not None and Tag.UNICODE_LAYER_NAME in blocks:
        return blocks.get_data(Tag.UNICODE_LAYER_NAME)
    return None


def section_kind(record):
    blocks = record.tagged_blocks
    if blocks is None:
        return 0
    for key in (Tag.SECTION_DIVIDER_SETTING, Tag.NESTED_SECTION_DIVIDER_SETTING):
        if key in blocks:
            return int(blocks.get_data(key).kind)
    return 0


def attributes(record):
    return {
        "name": record.name,
        "unicode name": unicode_name(record),
        "rectangle": (record.top, record.left, record.bottom, record.right),
        "blend mode": record.blend_mode,
        "opacity": record.opacity,
        "clipping": int(record.clipping),
        "visible": record.flags.visible,
        "group role": section_kind(record),
    }


def planes(record, channels, depth, version):
    """{channel id: decoded plane} (None where undecodable)."""
    out = {}
    try:
        sizes = record.channel_sizes
    except AttributeError:
        sizes = [(record.right - record.left, record.bottom - record.top)] * len(record.channel_info)
    for info, data, (w, h) in zip(record.channel_info, channels, sizes):
        try:
            out[int(info.id)] = data.get_data(w, h, depth, version)
        except Exception:
            out[int(info.id)] = None
    return out


class Tally:
    def __init__(self):
        self.layers = self.exact_layers = 0
        self.channels = self.exact_channels = 0
        self.composites = self.exact_composites = 0
        self.flattened = []
        self.salvaged = []


def judge(exp, obj, tally, failed, damage=None, plan=None):
    """Compares the rebuilt document of one run with the original."""
    name = os.path.basename(exp.path)
    path = layered_path(obj)
    if path is None:
        # Nothing to rebuild from: no layer record and no composite salvaged.
        nothing = not records_of(exp.psd) and salvaged_composite(obj) is None
        if not nothing:
            failed.append("%s: no rebuilt layered document" % name)
        return
    try:
        image = PSDImage.open(path)
        if image.depth != 1:  # psd-tools sizes 1-bit rows wrongly: decoded below
            image.numpy()
    except Exception as e:
        failed.append("%s: psd-tools cannot open the rebuilt document: %r" % (name, e))
        return
    with open(path, "rb") as f:
        rebuilt = PSD.read(io.BytesIO(f.read()))
    version = rebuilt.header.version
    original = [(r, c) for r, c in records_of(exp.psd) if exp.plausible(r)]
    got = records_of(rebuilt)
    judged = name not in NOT_JUDGED
    if len(got) != len(original):
        failed.append("%s: %d records rebuilt, the original has %d" % (name, len(got), len(original)))
    problems = []
    for i, ((orec, ochan), (rrec, rchan)) in enumerate(zip(original, got)):
        tally.layers += 1
        a, b = attributes(orec), attributes(rrec)
        diff = [k for k in a if a[k] != b[k]]
        if diff:
            problems.append("layer %d: %s differ (%s)" % (i, ", ".join(diff),
                            "; ".join("%r -> %r" % (a[k], b[k]) for k in diff)))
        else:
            tally.exact_layers += 1
        if not judged:
            continue
        op = planes(orec, ochan, exp.depth, exp.header.version)
        rp = planes(rrec, rchan, rebuilt.header.depth, version)
        hit = plan.get("channel") if plan and plan.get("layer") == i else None
        for cid, plane in op.items():
            if plane is None:
                continue
            tally.channels += 1
            if cid == hit:
                # The zeroed channel: the layer keeps its place and its name,
                # and a plane of the right size (the damaged rows as salvaged).
                if rp.get(cid) is None or len(rp[cid]) != len(plane):
                    problems.append("layer %d channel %d: damaged plane not of its size" % (i, cid))
                else:
                    tally.exact_channels += 1
                continue
            if rp.get(cid) != plane:
                problems.append("layer %d channel %d: pixels differ" % (i, cid))
            else:
                tally.exact_channels += 1
    # The composite.
    tally.composites += 1
    h = exp.header
    try:
        composite = rebuilt.image_data.get_data(rebuilt.header, split=False)
    except Exception as e:
        composite = None
        problems.append("composite unreadable: %r" % e)
    expect = (plan or {}).get("composite", "exact")
    full = exp.composite
    salvaged = salvaged_composite(obj)
    if composite is not None and salvaged is not None and composite == salvaged[:len(composite)]:
        tally.salvaged.append(name)
    else:
        tally.flattened.append(name)
    if composite is not None and full is not None:
        if composite == full:
            tally.exact_composites += 1
        elif expect == "prefix":
            # Salvaged rows first: what the cut left of the original.
            cut = len(exp.raw)  # noqa: F841 - documented for the reader
            prefix = 0
            while prefix < len(full) and composite[prefix] == full[prefix]:
                prefix += 1
            if prefix == 0 or len(composite) != len(full):
                problems.append("cut composite: no salvaged rows kept")
            else:
                tally.exact_composites += 1
        elif expect == "absent":
            if len(composite) != len(full):
                problems.append("flattened composite of %d bytes, expected %d" % (len(composite), len(full)))
            else:
                tally.exact_composites += 1
        else:
            problems.append("composite differs from the original's")
    elif composite is not None and len(composite) == h.channels * h.height * pe.plane_bytes(h.width, 1, h.depth):
        tally.exact_composites += 1  # the original's composite is not decodable: size only
    for p in problems:
        failed.append("%s%s: %s" % (name, " [%s]" % damage if damage else "", p))


def print_tally(t, title):
    print("\n== %s ==" % title)
    print("layer records with every attribute equal: %d/%d" % (t.exact_layers, t.layers))
    print("channels with equal pixels:                %d/%d" % (t.exact_channels, t.channels))
    print("composites as expected:                    %d/%d" % (t.exact_composites, t.composites))
    print("composite salvaged (%d): %s" % (len(t.salvaged), ", ".join(sorted(t.salvaged))))
    print("composite completed by a flattening (%d): %s" % (len(t.flattened), ", ".join(sorted(t.flattened))))


def mode_real(args):
    if not os.path.isdir(args.fixtures):
        print("SKIP: no fixture folder at %s" % args.fixtures)
        return SKIP
    docs = [d for d in cc.fixture_documents(args.fixtures) if cc.version_of(d) in (1, 2)]
    expected = cc.load_expected(docs)
    failed = []
    tally = Tally()
    with tempfile.TemporaryDirectory(prefix="belvix-layered-") as tmp:
        rc, objs, err = cc.run_cli(args.cli, sorted(expected), os.path.join(tmp, "out"))
        if rc not in (0,):
            failed.append("belvix-repair exit status %d:\n%s" % (rc, err[-3000:]))
        for d, exp in sorted(expected.items()):
            judge(exp, objs.get(os.path.basename(d)), tally, failed)
    print_tally(tally, "rebuilt layered documents of %d real documents" % len(expected))
    return cc.report(failed)


def mode_damaged(args):
    if not os.path.isdir(args.fixtures):
        print("SKIP: no fixture folder at %s" % args.fixtures)
        return SKIP
    make = cc.DAMAGES[args.kind]
    docs = [d for d in cc.fixture_documents(args.fixtures) if cc.version_of(d) == 1]
    expected = cc.load_expected(docs, quiet=True)
    failed = []
    tally = Tally()
    with tempfile.TemporaryDirectory(prefix="belvix-layered-damaged-") as tmp:
        os.makedirs(os.path.join(tmp, "in"))
        made = {}
        for src, exp in sorted(expected.items()):
            m = make(exp)
            if m is None:
                continue
            path = os.path.join(tmp, "in", os.path.basename(src))
            with open(path, "wb") as f:
                f.write(m[0])
            made[os.path.basename(src)] = (path, exp, m[1])
        if not made:
            print("SKIP: no document lends itself to damage %r" % args.kind)
            return SKIP
        rc, objs, err = cc.run_cli(args.cli, [p for p, _, _ in made.values()], os.path.join(tmp, "out"))
        if rc != 0:
            failed.append("belvix-repair exit status %d:\n%s" % (rc, err[-3000:]))
        for name, (path, exp, plan) in sorted(made.items()):
            judge(exp, objs.get(name), tally, failed, damage=args.kind, plan=plan)
    print_tally(tally, "rebuilt layered documents of %d damaged copies (%s)" % (len(made), args.kind))
    return cc.report(failed)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=("real", "damaged"))
    ap.add_argument("--cli", required=True)
    ap.add_argument("--fixtures", default="")
    ap.add_argument("--kind", choices=sorted(cc.DAMAGES))
    args = ap.parse_args()
    if args.mode == "damaged" and not args.kind:
        ap.error("damaged needs --kind")
    return mode_real(args) if args.mode == "real" else mode_damaged(args)


if __name__ == "__main__":
    sys.exit(main())
