// Writing one layer record as standalone documents: a layer document with
// its colour channels (ids 0 and up) and, when it has them, a mask document
// with its transparency and mask channels (negative ids). Coded channels are
// decoded as they are written; a document that receives uncompressed (or
// zip) data moves to its raw-data name, with a blank before ".psd".
#include "engine/Repair.h"

#include <algorithm>
#include <cstring>

#include "engine/ChannelCodecs.h"
#include "engine/LayerRecord.h"
#include "engine/SalvagedLayer.h"

namespace belvix {

namespace {

// One output document of a record and where it stands.
struct LayerDocument {
    std::string firstName;
    std::string rawName;
    bool moved = false;
    AppendHandle handle;

    const std::string& path() const { return moved ? rawName : firstName; }
    void moveToRawName() {
        if (moved) return;
        // A rename, never a copy: the open handle follows the file. A file
        // that cannot take its raw-data name keeps its first one and is
        // listed by it.
        moved = static_cast<bool>(files::renameOnSameVolume(firstName, rawName));
    }
};

using psd::Compression;

// An unknown code is copied as it stands, like raw data.
Compression compressionOf(const uint8_t code[psd::kCompressionSize]) {
    const uint16_t value = psd::loadU16(code);
    return value <= uint16_t(Compression::ZipWithPrediction) ? Compression(value) : Compression::Raw;
}

}  // namespace

void Repair::imageOfLayer(int64_t signatureOffset) {
    LayerRecord record;
    if (!LayerRecordReader(*this).read(signatureOffset, record, true)) return;
    writeLayerDocuments(record);
}

void Repair::writeLayerDocuments(const LayerRecord& record) {
    const int32_t number = layer_counter;
    LayerDocument layer{recoverFileLocationField + "/layer" + std::to_string(number) + "_image.psd",
                        recoverFileLocationField + "/layer" + std::to_string(number) + "_image .psd", false, {}};
    LayerDocument mask{recoverFileLocationField + "/mask" + std::to_string(number) + "_image.psd",
                       recoverFileLocationField + "/mask" + std::to_string(number) + "_image .psd", false, {}};

    ++layer_counter;
    SalvagedLayer salvaged;
    salvaged.record = record;
    salvaged.extra = readLayerExtraData(fileHandle, record.signature, fileSize,
                                         psd::HeaderView(fileHeaderInformation).layoutVersion());

    // A layer without pixels (a group divider, an empty layer) would give
    // documents of 0 x 0 that image programs refuse: none is written. Its
    // channel data are passed over and its number stays taken, so the
    // layers after it keep their names.
    // It still takes its place in the rebuilt document, with its stored
    // channels where they are whole.
    if (record.bounds.width() == 0 || record.bounds.height() == 0) {
        for (int k = 0; k < record.count && !aborted(); ++k) {
            salvaged.channels.push_back({record.channels[k].id, {layerStart, record.channels[k].length}, {}, 0, 0});
            layerStart += record.channels[k].length;
            reportProgressAt(static_cast<double>(layerStart));
        }
        salvagedLayers.push_back(std::move(salvaged));
        return;
    }

    // The header of the damaged file with the layer's channel count and size.
    uint8_t header[psd::kHeaderSize] = {};
    std::memcpy(header, fileHeaderInformation, sizeof header);
    psd::HeaderEditor fields(header);
    fields.setChannels(static_cast<uint64_t>(record.colourChannelCount()));
    fields.setHeight(static_cast<uint64_t>(record.bounds.height()));
    fields.setWidth(static_cast<uint64_t>(record.bounds.width()));
    const int depth = header[psd::header::kDepth + 1];  // the low byte: the header test allows only 1 to 32
    const int64_t planeBytes = saturatingProduct(record.bounds.height(), rowBytesFor(record.bounds.width(), depth));
    setOutputVersion(header, saturatingProduct(planeBytes, record.count));
    const int64_t rowCountWidth = widths().rowCount;  // of the source's row tables

    if (writeLeadIn(layer.firstName, header)) layer.handle = AppendHandle(layer.firstName);
    if (!aborted() && record.hasNegativeChannel() && writeLeadIn(mask.firstName, header))
        mask.handle = AppendHandle(mask.firstName);

    for (int k = 0; k < record.count && !aborted(); ++k) {
        const ChannelEntry& channel = record.channels[k];
        LayerDocument& document = channel.id >= 0 ? layer : mask;
        const Rect& rect = record.rectFor(channel.id);
        const PlaneShape shape{rect.height(), rowBytesFor(rect.width(), depth), depth};

        SalvagedChannel remembered{channel.id, {layerStart, channel.length}, {}, 0, 0};
        // Where this channel's plane begins in its document: the writes so
        // far are flushed, so the file's size says it.
        auto planeStartsHere = [&](ChannelWriter& writer) {
            writer.flush();
            remembered.planeStart = remembered.planeEnd = std::max<int64_t>(0, document.handle.size());
        };
        auto planeEndsHere = [&](ChannelWriter& writer) {
            writer.flush();
            remembered.planeEnd = std::max(remembered.planeStart, document.handle.size());
        };

        // A channel of stored length below 2 (no compression field) holds
        // no data.
        bool listRaw = false;
        if (channel.length >= psd::kCompressionSize) {
            uint8_t code[psd::kCompressionSize] = {0xFF, 0xFF};
            fileHandle.readAt(layerStart, code, sizeof code);
            const int64_t dataStart = layerStart + psd::kCompressionSize;
            const int64_t dataLength = channel.length - psd::kCompressionSize;
            ChannelWriter writer(*this, document.handle);
            switch (compressionOf(code)) {
                case Compression::RunLength: {
                    // Row byte counts first (one per row), then the rows.
                    const int64_t table = saturatingProduct(rowCountWidth, shape.rows);
                    const int copies = channel.id >= 0 ? 1 : 3;
                    planeStartsHere(writer);
                    // The copies go out as one stream of pieces: the first
                    // one's end is counted, not flushed.
                    const int64_t written = writer.writeRunLengthPlane(dataStart + table, dataLength - table, shape,
                                                                       copies, document.path());
                    remembered.planeEnd = remembered.planeStart + written;
                    break;
                }
                case Compression::Zip:
                case Compression::ZipWithPrediction:
                    document.moveToRawName();
                    planeStartsHere(writer);
                    writer.writeZipPlane(dataStart, dataLength, shape, compressionOf(code) == Compression::ZipWithPrediction);
                    planeEndsHere(writer);
                    listRaw = true;
                    break;
                case Compression::Raw:
                    planeStartsHere(writer);
                    document.moveToRawName();
                    layerImages(document.handle, dataStart, dataLength);
                    planeEndsHere(writer);
                    listRaw = true;
                    break;
            }
        }
        layerStart += channel.length;
        reportProgressAt(static_cast<double>(layerStart));
        if (listRaw) mutableStringArray.push_back(document.path());
        salvaged.channels.push_back(remembered);
    }

    // Where each plane ended up: documents may have moved to their raw-data
    // names meanwhile.
    for (SalvagedChannel& c : salvaged.channels) {
        const LayerDocument& document = c.id >= 0 ? layer : mask;
        if (document.handle.isOpen() && c.planeEnd > c.planeStart) c.document = document.path();
    }
    const std::string layerName = salvaged.extra.displayName();
    for (const LayerDocument* document : {&layer, &mask}) {
        const char* kind = document == &layer ? "layer" : "mask";
        resultDetails[document->firstName] = resultDetails[document->rawName] = {kind, layerName};
    }
    salvagedLayers.push_back(std::move(salvaged));

    // Coded documents were decoded as they were written; they keep their
    // first names and are listed now, the mask document first.
    if (!aborted()) {
        if (!mask.moved && files::exists(mask.firstName)) mutableStringArray.push_back(mask.firstName);
        if (!layer.moved && files::exists(layer.firstName)) mutableStringArray.push_back(layer.firstName);
    }
}

}  // namespace belvix
