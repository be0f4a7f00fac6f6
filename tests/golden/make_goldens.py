#!/usr/bin/python3
"""Writes the small documents of the golden test into tests/golden/documents.

Each is a few KiB, made with the fuzzer seeds' document builder, and holds one
kind of damage (or one coding) the engine must salvage the same way on every
run. Run it only to add a document; the expected listings are written by the
golden test itself (BELVIX_UPDATE_GOLDENS=1).

Usage: make_goldens.py
"""

import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "fuzz"))
from make_seeds import Layer, block, document, layer_info, luni, overwrite, padded, resource, thumbnail  # noqa: E402,E501


def goldens():
    res = resource(0x03ED, struct.pack(">IHHIHH", 72 << 16, 1, 1, 72 << 16, 1, 1))
    layers = [
        Layer((0, 0, 12, 10), seed=1, name=b"Back", extra=luni("Back")),
        Layer((2, 1, 9, 8), blend=b"scrn", opacity=200, seed=2, name=b"Light"),
        Layer((4, 3, 8, 9), ids=(-1, 0, 1, 2), blend=b"mul ", seed=3, name=b"Shade"),
    ]
    doc, off = document(height=12, width=10, resources=res + thumbnail(), filter_mask=True, layers=layers)
    coded = [layer.record_and_data(8) for layer in layers]
    second_layer_data = off["info"] + 2 + sum(len(r) for r, _ in coded) + len(coded[0][1])
    out = {}
    # The bundled sample's damage: junk over the layer info length and count.
    out["junk-layer-info"] = overwrite(doc, off["info"], b"\xde\xad\xbe\xef\x7f\x3a")
    # A save cut inside the composite.
    out["cut-composite"] = doc[:off["image"] + 60]
    # Zeros over the middle of the second layer's channel data.
    out["zeroed-channel"] = overwrite(doc, second_layer_data + 12, bytes(48))

    # A 16-bit document whose layer is zip-compressed with prediction, in the Lr16 block.
    lr16 = block(b"Lr16", padded(layer_info([Layer((0, 0, 6, 8), seed=4, coding="zip-prediction")], 16)))
    out["rgb16-zip-layer"] = document(depth=16, height=6, width=8, global_blocks=lr16)[0]

    # CMYK with a layer mask whose rectangle differs from the layer's.
    out["cmyk-masked-layer"] = document(mode=4, channels=4, height=8, width=8, layers=[
        Layer((1, 1, 7, 7), ids=(-1, 0, 1, 2, 3, -2), mask=(0, 2, 8, 6), seed=5, name=b"Masked")])[0]
    return out


def main():
    folder = os.path.join(here, "documents")
    os.makedirs(folder, exist_ok=True)
    for name, doc in sorted(goldens().items()):
        assert len(doc) < 8192, (name, len(doc))
        with open(os.path.join(folder, name + ".psd"), "wb") as f:
            f.write(doc)


if __name__ == "__main__":
    main()
