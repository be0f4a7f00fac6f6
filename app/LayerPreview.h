// Previews of one layer of the rebuilt layered document: a layer as the user
// made it (its colour channels with its transparency over a checkerboard),
// or its mask (the layer mask, else the transparency) in grey. The layer is
// read from the rebuilt document because only there do a layer's channels
// sit together with their ids and rectangles.
#pragma once

#include <QImage>
#include <QString>

namespace belvix::app {

enum class LayerPart { Layer, Mask };

// Record `index` (bottom first, as numbered in the salvaged file names) of the
// layered document held in `bytes`; a null image when the document holds no
// such record or its pixels cannot be read.
QImage decodeLayerPreview(const uchar* bytes, qint64 size, int index, LayerPart part);
QImage readLayerPreview(const QString& layeredPath, int index, LayerPart part);

// The layer number in a salvaged layer or mask file's name ("layer12_image",
// "mask3_image "), or -1.
int layerNumberOfFileName(const QString& fileName);

}  // namespace belvix::app
