// Writing one layer record as standalone documents: a layer document with
// its colour channels (ids 0 and up) and, when it has them, a mask document
// with its transparency and mask channels (negative ids). Coded channels are
// decoded as they are written; a document that receives uncompressed (or
// zip) data moves to its raw-data name, with a blank before ".psd".
#include "engine/LayerWriter.h"

#include <algorithm>
#include <cstring>

#include "engine/ChannelWriter.h"
#include "engine/LayerExtraData.h"
#include "engine/Repair.h"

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

// What a volume may add to each document beyond its bytes (allocation).
constexpr int64_t kPerDocumentSlack = 64 * 1024;
// How many bytes the coded data of a channel can decode to, at most:
// PackBits gives 128 for 2, deflate 1032 for 1.
constexpr int64_t kMostDecodedPerCodedByte = 1032;

// How many times a mask document holds each of its planes. It announces the
// layer's colour channels, and holds at least that many planes, so that a
// reader finds all it was told of; a coded plane goes in at least thrice.
int maskCopies(const LayerRecord& record, bool coded) {
    const int announced = std::max(1, record.colourChannelCount());
    return coded ? std::max(3, announced) : announced;
}

}  // namespace

int64_t layerDocumentsBound(const LayerDocumentSettings& settings, const LayerRecord& record) {
    if (record.bounds.width() == 0 || record.bounds.height() == 0) return 0;
    const int depth = settings.header[psd::header::kDepth + 1];
    const int64_t leadIn = psd::leadInFixedSize(psd::Version::Psb) + settings.colourModeLength + kPerDocumentSlack;
    int64_t total = saturatingProduct(leadIn, 2);
    for (int k = 0; k < record.count; ++k) {
        const ChannelEntry& channel = record.channels[k];
        if (channel.length < psd::kCompressionSize) continue;
        const int64_t coded = channel.length - psd::kCompressionSize;
        const Rect& rect = record.rectFor(channel.id);
        const PlaneShape shape{rect.height(), rowBytesFor(rect.width(), depth), depth};
        const int64_t decoded =
            std::min(shape.bytes(), saturatingProduct(std::max<int64_t>(coded, 1), kMostDecodedPerCodedByte));
        const int copies = channel.id >= 0 ? 1 : maskCopies(record, true);
        total = saturatingSum(total, saturatingProduct(std::max(coded, decoded), copies));
    }
    return total;
}

void Repair::imageOfLayer(int64_t signatureOffset) {
    LayerRecord record;
    if (!LayerRecordReader(*this).read(signatureOffset, record, true)) return;
    writeLayerDocuments(record);
}

LayerDocumentSettings Repair::layerDocumentSettings() {
    LayerDocumentSettings settings;
    settings.workFolder = recoverFileLocationField;
    std::memcpy(settings.header, fileHeaderInformation, sizeof settings.header);
    settings.colourModeLength = colourModeLengthForOutput();
    return settings;
}

void Repair::writeLayerDocuments(const LayerRecord& record) {
    const int32_t number = layer_counter++;
    acceptLayerOutcome(belvix::writeLayerDocuments(*this, layerDocumentSettings(), record, number, layerStart));
}

void Repair::acceptLayerOutcome(LayerOutcome&& outcome) {
    layerStart = outcome.dataEnd;
    mutableStringArray.insert(mutableStringArray.end(), outcome.listed.begin(), outcome.listed.end());
    if (!outcome.documents[0].empty()) {
        for (int k = 0; k < 4; ++k) resultDetails[outcome.documents[k]] = {k < 2 ? "layer" : "mask", outcome.layerName};
    }
    salvagedLayers.push_back(std::move(outcome.salvaged));
}

LayerOutcome writeLayerDocuments(LayerIo& io, const LayerDocumentSettings& settings, const LayerRecord& record,
                                 int32_t number, int64_t dataStart) {
    const std::string& folder = settings.workFolder;
    LayerDocument layer{folder + "/layer" + std::to_string(number) + "_image.psd",
                        folder + "/layer" + std::to_string(number) + "_image .psd",
                        false,
                        {}};
    LayerDocument mask{folder + "/mask" + std::to_string(number) + "_image.psd",
                       folder + "/mask" + std::to_string(number) + "_image .psd",
                       false,
                       {}};

    LayerOutcome outcome;
    int64_t layerStart = dataStart;
    SalvagedLayer& salvaged = outcome.salvaged;
    salvaged.record = record;
    salvaged.extra = readLayerExtraData(io.input(), record.signature, io.inputSize(),
                                        psd::HeaderView(settings.header).layoutVersion());

    // A layer without pixels (a group divider, an empty layer) would give
    // documents of 0 x 0 that image programs refuse: none is written. Its
    // channel data are passed over and its number stays taken, so the
    // layers after it keep their names.
    // It still takes its place in the rebuilt document, with its stored
    // channels where they are whole.
    if (record.bounds.width() == 0 || record.bounds.height() == 0) {
        for (int k = 0; k < record.count && !io.aborted(); ++k) {
            salvaged.channels.push_back({record.channels[k].id, {layerStart, record.channels[k].length}, {}, 0, 0});
            layerStart += record.channels[k].length;
            io.progressAt(layerStart);
        }
        outcome.dataEnd = layerStart;
        return outcome;
    }

    // The header of the damaged file with the layer's channel count and size.
    uint8_t header[psd::kHeaderSize] = {};
    std::memcpy(header, settings.header, sizeof header);
    psd::HeaderEditor fields(header);
    fields.setChannels(static_cast<uint64_t>(record.colourChannelCount()));
    fields.setHeight(static_cast<uint64_t>(record.bounds.height()));
    fields.setWidth(static_cast<uint64_t>(record.bounds.width()));
    const int depth = header[psd::header::kDepth + 1];  // the low byte: the header test allows only 1 to 32
    const int64_t planeBytes = saturatingProduct(record.bounds.height(), rowBytesFor(record.bounds.width(), depth));
    Repair::setOutputVersion(header, psd::HeaderView(settings.header).layoutVersion(),
                             saturatingProduct(planeBytes, record.count));
    const int64_t rowCountWidth = io.widths().rowCount;  // of the source's row tables

    // A document whose every channel the file was cut before holds nothing
    // of the layer: it is not written (the layer keeps its number and its
    // place in the rebuilt document).
    int channelsOf[2] = {0, 0}, cutOffOf[2] = {0, 0};  // [0] layer document, [1] mask document
    int64_t channelStart = dataStart;
    for (int k = 0; k < record.count; ++k) {
        const int of = record.channels[k].id >= 0 ? 0 : 1;
        ++channelsOf[of];
        if (channelStart > io.inputSize() - psd::kCompressionSize) ++cutOffOf[of];  // its compression field
        channelStart = saturatingSum(channelStart, record.channels[k].length);
    }
    const bool writeLayer = channelsOf[0] == 0 || cutOffOf[0] < channelsOf[0];
    const bool writeMask = channelsOf[1] > 0 && cutOffOf[1] < channelsOf[1];
    if (writeLayer && writeLeadIn(io, layer.firstName, header, settings.colourModeLength))
        layer.handle = AppendHandle(layer.firstName);
    if (!io.aborted() && writeMask && writeLeadIn(io, mask.firstName, header, settings.colourModeLength))
        mask.handle = AppendHandle(mask.firstName);

    for (int k = 0; k < record.count && !io.aborted(); ++k) {
        const ChannelEntry& channel = record.channels[k];
        LayerDocument& document = channel.id >= 0 ? layer : mask;
        if (!(channel.id >= 0 ? writeLayer : writeMask)) {
            // No document: the channel is passed over, as a layer without
            // pixels passes over its channels.
            salvaged.channels.push_back({channel.id, {layerStart, channel.length}, {}, 0, 0});
            layerStart += channel.length;
            io.progressAt(layerStart);
            continue;
        }
        const Rect& rect = record.rectFor(channel.id);
        const PlaneShape shape{rect.height(), rowBytesFor(rect.width(), depth), depth};

        SalvagedChannel remembered{channel.id, {layerStart, channel.length}, {}, 0, 0};
        // How many times an uncompressed or zip plane goes in: a mask plane is
        // copied again only when it came out whole, as one the file cut short
        // would put every copy after it out of place.
        auto copiesOfPlane = [&](const SalvagedChannel& first, const PlaneShape& plane) {
            const bool whole = first.planeEnd - first.planeStart == plane.bytes();
            return channel.id < 0 && whole ? maskCopies(record, false) : 1;
        };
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
            // A channel the file was cut before has lost its plane: it is
            // written as a coded plane whose data ran out (zeros, as far as
            // its length could describe), so that the document still holds
            // every plane its header announces, under its own name.
            const bool cutOff = io.input().readAt(layerStart, code, sizeof code) < psd::kCompressionSize;
            const int64_t dataStart = layerStart + psd::kCompressionSize;
            const int64_t dataLength = channel.length - psd::kCompressionSize;
            ChannelWriter writer(io, document.handle);
            switch (cutOff ? Compression::RunLength : compressionOf(code)) {
                case Compression::RunLength: {
                    // Row byte counts first (one per row), then the rows.
                    const int64_t table = saturatingProduct(rowCountWidth, shape.rows);
                    const int copies = channel.id >= 0 ? 1 : maskCopies(record, true);
                    planeStartsHere(writer);
                    // The copies go out as one stream of pieces: the first
                    // one's end is counted, not flushed.
                    // Checked against the row table on the way, so that
                    // the layered document need not decode them again.
                    RowTableCheck check{dataStart, static_cast<int>(rowCountWidth)};
                    const int64_t written = writer.writeRunLengthPlane(dataStart + table, dataLength - table, shape,
                                                                       copies, document.path(), &check);
                    remembered.planeEnd = remembered.planeStart + written;
                    if (check.matched) {
                        remembered.rowsAsCounted = shape.rows;
                        remembered.rowBytesAsCounted = shape.rowBytes;
                    }
                    break;
                }
                case Compression::Zip:
                case Compression::ZipWithPrediction: {
                    document.moveToRawName();
                    planeStartsHere(writer);
                    const bool prediction = compressionOf(code) == Compression::ZipWithPrediction;
                    writer.writeZipPlane(dataStart, dataLength, shape, prediction);
                    planeEndsHere(writer);
                    for (int c = 1; c < copiesOfPlane(remembered, shape) && !io.aborted(); ++c)
                        writer.writeZipPlane(dataStart, dataLength, shape, prediction);
                    listRaw = true;
                    break;
                }
                case Compression::Raw:
                    planeStartsHere(writer);
                    document.moveToRawName();
                    copyInputRange(io, document.handle, dataStart, dataLength);
                    io.flushOutput();
                    planeEndsHere(writer);
                    for (int c = 1; c < copiesOfPlane(remembered, shape) && !io.aborted(); ++c) {
                        copyInputRange(io, document.handle, dataStart, dataLength);
                        io.flushOutput();
                    }
                    listRaw = true;
                    break;
            }
        }
        layerStart += channel.length;
        io.progressAt(layerStart);
        if (listRaw) outcome.listed.push_back(document.path());
        salvaged.channels.push_back(remembered);
    }
    outcome.dataEnd = layerStart;

    // Where each plane ended up: documents may have moved to their raw-data
    // names meanwhile.
    for (SalvagedChannel& c : salvaged.channels) {
        const LayerDocument& document = c.id >= 0 ? layer : mask;
        if (document.handle.isOpen() && c.planeEnd > c.planeStart) c.document = document.path();
    }
    outcome.layerName = salvaged.extra.displayName();
    outcome.documents[0] = layer.firstName;
    outcome.documents[1] = layer.rawName;
    outcome.documents[2] = mask.firstName;
    outcome.documents[3] = mask.rawName;

    // Coded documents were decoded as they were written; they keep their
    // first names and are listed now, the mask document first.
    if (!io.aborted()) {
        if (!mask.moved && files::exists(mask.firstName)) outcome.listed.push_back(mask.firstName);
        if (!layer.moved && files::exists(layer.firstName)) outcome.listed.push_back(layer.firstName);
    }
    return outcome;
}

}  // namespace belvix
