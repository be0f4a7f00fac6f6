#!/usr/bin/python3
"""The salvage a user would otherwise do by hand with psd-tools, as the peer
that bench/compare.sh times the repair against.

    psdtools_salvage.py [--float] [--write FOLDER] DOCUMENT.psd

Opens the (intact) document with psd-tools and decodes, with psd-tools' own
channel decoding, every channel of every layer (transparency, colour, layer
mask) and the stored composite into NumPy arrays. Nothing is recomposited
from the layers. With --write each layer's channels, and the composite, are
written to a file of their own in FOLDER (raw planes, one after the other),
as a salvage writes them; without it nothing is written. With --float the layers and the
composite go through psd-tools' public layer.numpy() / psd.numpy() instead
(floating-point arrays, as an image program built on psd-tools gets them),
plus layer.numpy("mask") for the layer masks.

Prints only what it decoded: layers, channels, decoded bytes.
"""

import os
import sys

import numpy as np
from psd_tools import PSDImage


def channel_arrays(psd, layer):
    """Every stored channel of the layer as a uint8/uint16/float32 array of
    its own rectangle (the layer's, or the mask's for the mask channels)."""
    depth, version = psd.depth, psd.version
    dtype = {8: ">u1", 16: ">u2", 32: ">f4"}.get(depth, ">u1")
    for info, data in zip(layer._record.channel_info, layer._channels):
        if info.id in (-2, -3):
            width, height = layer.mask.width, layer.mask.height
        else:
            width, height = layer.width, layer.height
        if width <= 0 or height <= 0 or not data.data:
            continue
        raw = data.get_data(width, height, depth, version)
        yield np.frombuffer(raw, dtype).reshape(height, width)


def main(argv):
    args = argv[1:]
    floating = "--float" in args
    args = [a for a in args if a != "--float"]
    folder = None
    if "--write" in args:
        at = args.index("--write")
        if at + 1 >= len(args):
            sys.exit(__doc__)
        folder = args[at + 1]
        del args[at:at + 2]
    if len(args) != 1:
        sys.exit(__doc__)
    psd = PSDImage.open(args[0])

    def write(name, arrays):
        if folder is None:
            return
        with open(os.path.join(folder, name), "wb") as out:
            for array in arrays:
                out.write(array.tobytes())

    layers = channels = decoded = 0
    for layer in psd.descendants():
        if layer.is_group():
            continue
        layers += 1
        if floating:
            arrays = [a for a in (layer.numpy(), layer.numpy("mask") if layer.mask else None) if a is not None]
            for array in arrays:
                channels += array.shape[2] if array.ndim == 3 else 1
                decoded += array.nbytes
        else:
            arrays = list(channel_arrays(psd, layer))
            for array in arrays:
                channels += 1
                decoded += array.nbytes
        write("layer%d.raw" % (layers - 1), arrays)
        del arrays

    if floating:
        composite = psd.numpy()
    else:
        header = psd._record.header
        raw = psd._record.image_data.get_data(header, False)
        dtype = {8: ">u1", 16: ">u2", 32: ">f4"}.get(psd.depth, ">u1")
        composite = np.frombuffer(raw, dtype).reshape(header.channels, psd.height, psd.width)
    decoded += composite.nbytes
    write("composite.raw", [composite])

    print("layers %d, layer channels %d, composite %s, decoded bytes %d"
          % (layers, channels, "x".join(str(n) for n in composite.shape), decoded))


if __name__ == "__main__":
    main(sys.argv)
