// Where the image data section begins when the stored lengths that lead
// there may be wrong. The candidates: the offset the stored lengths give
// (or the end of the filter-mask block), the layer and mask length read just
// before the first layer record, and the end of the image resources found by
// walking their blocks. A candidate must hold a compression code, and its
// data must fit what the header announces: raw planes no longer than the
// announced size, or a PackBits row table whose rows are no longer than a
// coded row can be and whose data end within the file. As the composite is
// the last section, data that end exactly at the end of the file win.
#include <algorithm>

#include "engine/ChannelWriter.h"
#include "engine/LayerRecord.h"
#include "engine/Repair.h"

namespace belvix {

namespace {
constexpr int64_t kTableChunk = 4096;  // row counts read at a time
constexpr int64_t kResourceBlockLimit = 1 << 20;  // blocks walked at most
}  // namespace

Repair::CompositeFit Repair::compositeFitAt(int64_t offset) {
    if (offset < psd::kHeaderSize || offset + psd::kCompressionSize > fileSize) return CompositeFit::None;
    uint8_t code[psd::kCompressionSize];
    if (fileHandle.readAt(offset, code, sizeof code) < psd::kCompressionSize) return CompositeFit::None;
    const psd::HeaderView header(fileHeaderInformation);
    const int64_t rowBytes = rowBytesFor(header.width(), header.depth());
    const int64_t rows = saturatingProduct(header.channels(), header.height());
    const int64_t data = offset + psd::kCompressionSize;
    const int64_t present = fileSize - data;
    switch (static_cast<psd::Compression>(psd::loadU16(code))) {
        case psd::Compression::Raw: {
            const int64_t announced = saturatingProduct(rows, rowBytes);
            if (announced <= 0) return CompositeFit::None;
            if (present == announced) return CompositeFit::Exact;
            return present < announced ? CompositeFit::Cut : CompositeFit::None;
        }
        case psd::Compression::RunLength: {
            const int width = widths().rowCount;
            const int64_t tableBytes = saturatingProduct(rows, width);
            if (rows <= 0 || tableBytes > present) return rows > 0 && present > 0 ? CompositeFit::Cut : CompositeFit::None;
            const int64_t longest = rowBytes + psd::divideRoundingUp(rowBytes, 128);
            int64_t coded = 0;
            for (int64_t done = 0; done < tableBytes && !aborted();) {
                const std::vector<uint8_t> table = fileHandle.readAt(data + done, std::min(kTableChunk, tableBytes - done));
                if (table.size() < static_cast<size_t>(width)) return CompositeFit::None;
                for (size_t i = 0; i + static_cast<size_t>(width) <= table.size(); i += static_cast<size_t>(width)) {
                    const int64_t count = static_cast<int64_t>(psd::loadBigEndian(table.data() + i, width));
                    if (count > longest) return CompositeFit::None;
                    coded += count;
                }
                done += static_cast<int64_t>(table.size());
            }
            const int64_t end = data + tableBytes + coded;
            if (end == fileSize) return CompositeFit::Exact;
            return end > fileSize ? CompositeFit::Cut : CompositeFit::None;
        }
        default:
            return CompositeFit::None;
    }
}

int64_t Repair::layerAndMaskEndBefore(int64_t firstRecordStart) {
    // The first record follows the layer count, the layer info length and
    // the layer and mask length.
    const int w = widths().sectionLength;
    const int64_t field = firstRecordStart - 2 - 2 * w;
    if (field < psd::kHeaderSize) return 0;
    return field + w + readSectionLengthAt(field);
}

int64_t Repair::resourcesEndByBlocks() {
    int64_t p = imageResourceOffset + psd::kShortLengthSize;
    for (int64_t blocks = 0; blocks < kResourceBlockLimit && !aborted(); ++blocks) {
        uint8_t head[psd::kSignatureSize + psd::kResourceIdSize + 1];
        if (fileHandle.readAt(p, head, sizeof head) < static_cast<int64_t>(sizeof head)) return 0;
        if (!psd::hasSignature(head, psd::kBlockSignature)) return blocks > 0 ? p : 0;
        const int64_t nameField = (1 + static_cast<int64_t>(head[6]) + 1) & ~int64_t{1};
        const int64_t sizeAt = p + psd::kSignatureSize + psd::kResourceIdSize + nameField;
        uint8_t size[4];
        if (fileHandle.readAt(sizeAt, size, 4) < 4) return 0;
        const int64_t length = psd::loadU32(size);
        p = sizeAt + 4 + length + (length & 1);
    }
    return 0;
}

int64_t Repair::sectionEndByResources() {
    const int64_t section = resourcesEndByBlocks();
    if (section == 0) return 0;
    return section + widths().sectionLength + readSectionLengthAt(section);
}

int64_t Repair::checkedCompositeOffset(int64_t chosen, std::initializer_list<int64_t> others) {
    // The first exact fit, then the first that is cut short, in this order.
    if (compositeFitAt(chosen) == CompositeFit::Exact) return chosen;
    for (int64_t c : others)
        if (c != 0 && compositeFitAt(c) == CompositeFit::Exact) return c;
    if (compositeFitAt(chosen) == CompositeFit::Cut) return chosen;
    for (int64_t c : others)
        if (c != 0 && compositeFitAt(c) == CompositeFit::Cut) return c;
    return chosen;
}

}  // namespace belvix
