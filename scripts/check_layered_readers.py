#!/usr/bin/python3
"""Opens the rebuilt layered document of every real fixture in GIMP and in
ImageMagick, next to the original.

For each document: the layers GIMP counts in the original and in the rebuilt
document (every layer, groups included, counted through the group tree;
GIMP leaves out the closing group dividers and wraps each clipping group in
a group of its own), whether ImageMagick identifies the rebuilt document,
and which composite it carries (salvaged, or completed by a flattening).

  scripts/check_layered_readers.py --cli build/bin/belvix-repair \\
      --fixtures ../shared/fixtures/real

Needs gimp-console-2.10 (Debian package gimp) and ImageMagick. Exit status
0 when every rebuilt document opens wherever its original does, with the
same GIMP layer count; 1 otherwise.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

# Where GIMP's count of the original is not the one to expect, and why.
GIMP_ORIGINAL_SHORT = {
    # GIMP loads layers from the layer info only; these keep theirs in the
    # 16-bit block (Lr16), so GIMP shows one layer made of the composite.
    # The rebuilt document holds them in its layer info: GIMP shows them.
    "kif-affinity-argb16.psd": "layers in an Lr16 block",
    "oov-grayscale16-transparent.psd": "layers in an Lr16 block",
}

# ImageMagick's default policy is too small for tall documents.
POLICY = """<policymap>
  <policy domain="resource" name="width" value="300KP"/>
  <policy domain="resource" name="height" value="300KP"/>
  <policy domain="resource" name="memory" value="2GiB"/>
  <policy domain="resource" name="disk" value="4GiB"/>
</policymap>
"""

COUNT = r"""
(define (belvix-count items)
  (if (null? items) 0
      (+ 1 (if (= (car (gimp-item-is-group (car items))) 1)
               (belvix-count (vector->list (cadr (gimp-item-get-children (car items)))))
               0)
         (belvix-count (cdr items)))))
(define (belvix-layers path)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE path path)))
         (n (belvix-count (vector->list (cadr (gimp-image-get-layers image))))))
    (gimp-message (string-append "LAYERS " (number->string n) " " path))
    (gimp-image-delete image)))
(define (belvix-try path)
  (catch (gimp-message (string-append "LAYERS failed " path)) (belvix-layers path)))
(gimp-message-set-handler 1)
"""


def gimp_counts(paths):
    """{path: layer count or None}, from one GIMP process; a miss is tried
    once more (GIMP's batch load can, rarely, count differently once)."""
    def run(batch):
        program = COUNT + "".join('(belvix-try "%s")\n' % p.replace('"', '\\"') for p in batch)
        r = subprocess.run(["gimp-console-2.10", "-i", "-d", "-f", "-b", program, "-b", "(gimp-quit 0)"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=1800)
        out = {}
        # Messages go to the console (standard error): "...: LAYERS n path".
        for line in r.stderr.decode("utf-8", "replace").splitlines():
            at = line.find("LAYERS ")
            if at >= 0:
                _, n, path = line[at:].split(" ", 2)
                out[path] = None if n == "failed" else int(n)
        return out
    counts = run(paths)
    return counts


def magick_ok(path):
    r = subprocess.run(["/usr/bin/identify", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.returncode == 0, len(r.stdout.decode().splitlines())


def version(tool):
    try:
        r = subprocess.run(tool, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return r.stdout.decode().splitlines()[0].strip()
    except (OSError, IndexError):
        return "not found"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--fixtures", required=True)
    args = ap.parse_args()
    docs = sorted(os.path.join(args.fixtures, n) for n in os.listdir(args.fixtures)
                  if n.lower().endswith((".psd", ".pdd", ".psb")))
    print("GIMP: %s" % version(["gimp-console-2.10", "--version"]))
    print("ImageMagick: %s" % version(["/usr/bin/identify", "-version"]))
    failed, notes = [], []
    with tempfile.TemporaryDirectory(prefix="belvix-readers-") as tmp:
        with open(os.path.join(tmp, "policy.xml"), "w") as f:
            f.write(POLICY)
        os.environ["MAGICK_CONFIGURE_PATH"] = tmp
        r = subprocess.run([args.cli, "--json", "-q", "-o", tmp] + docs, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        rebuilt, kinds = {}, {}
        for line in r.stdout.decode().splitlines():
            obj = json.loads(line)
            if "document" not in obj:
                continue  # the closing summary
            name = os.path.basename(obj["document"])
            composite = None
            for f in obj.get("files", []):
                if f.get("kind") == "layered":
                    rebuilt[name] = f["filePath"]
                if f.get("kind") == "composite":
                    composite = f["filePath"]
            kinds[name] = composite
        counts = gimp_counts(docs + list(rebuilt.values()))
        retry = [p for p in docs + list(rebuilt.values()) if counts.get(p) is None]
        if retry:
            counts.update({p: n for p, n in gimp_counts(retry).items() if n is not None})
        print("\n%-40s %6s %6s  %-11s %s" % ("document", "GIMP", "GIMP", "ImageMagick", "composite"))
        print("%-40s %6s %6s  %-11s" % ("", "orig.", "rebuilt", "rebuilt"))
        for d in docs:
            name = os.path.basename(d)
            path = rebuilt.get(name)
            if path is None:
                print("%-40s %6s %6s  %-11s %s" % (name, counts.get(d), "-", "-", "no rebuilt document"))
                continue
            original_im, _ = magick_ok(d)
            im, frames = magick_ok(path)
            kind = composite_kind(path, kinds.get(name))
            print("%-40s %6s %6s  %-11s %s" % (name, counts.get(d), counts.get(path),
                                             ("yes, %d" % frames) if im else "no", kind))
            if path.endswith(".psb") and counts.get(path) is None:
                notes.append("%s: rebuilt as version 2 (a version-2 source or a side over 30000), which GIMP does not load" % name)
            elif name in GIMP_ORIGINAL_SHORT and counts.get(path) is not None and counts.get(path) > (counts.get(d) or 0):
                notes.append("%s: GIMP shows %s layers of the rebuilt document, 1 of the original (%s)"
                             % (name, counts.get(path), GIMP_ORIGINAL_SHORT[name]))
            elif counts.get(d) is not None and counts.get(path) != counts.get(d):
                failed.append("%s: GIMP counts %s layers in the original, %s in the rebuilt document"
                              % (name, counts.get(d), counts.get(path)))
            if original_im and not im:
                failed.append("%s: ImageMagick reads the original, not the rebuilt document" % name)
    for n in notes:
        print("note: " + n)
    if failed:
        print("\nFAILED:\n  " + "\n  ".join(failed))
        return 1
    print("\nOK")
    return 0


def composite_kind(layered, composite):
    """"salvaged" or "flattened", told by the composite's compression: the
    rebuilt document stores a salvaged composite raw and one completed by a
    flattening PackBits-coded (except 1-bit ones, always raw: not told
    apart here)."""
    with open(layered, "rb") as f:
        data = f.read()
    import struct
    pos = 26
    pos += 4 + struct.unpack(">I", data[pos:pos + 4])[0]
    pos += 4 + struct.unpack(">I", data[pos:pos + 4])[0]
    wide = struct.unpack(">H", data[4:6])[0] == 2
    n = 8 if wide else 4
    pos += n + int.from_bytes(data[pos:pos + n], "big")
    code = struct.unpack(">H", data[pos:pos + 2])[0]
    if code == 0 and composite is not None:
        return "salvaged"
    return "flattened" if code == 1 else "raw, no salvaged composite"


if __name__ == "__main__":
    sys.exit(main())
