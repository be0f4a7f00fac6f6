// The composite stage: rebuild the flattened image as a minimal document
// (the input's header and colour mode data, empty image resources and layer
// section) followed by the input's image data, decoded when run-length coded.
#include "engine/Repair.h"

#include "engine/PsdFormat.h"
#include "platform/Log.h"

namespace belvix {

namespace {
constexpr int64_t kChunk = 4096;
}

void Repair::mainImage() {
    const std::string path = recoverFileLocationField + "/" + fileName + "_repaired.psd";
    writeLeadIn(path, fileHeaderInformation);
    AppendHandle output(path);

    const psd::HeaderView header(fileHeaderInformation);
    const int64_t channels = header.channels();
    std::copy(fileHeaderInformation + psd::header::kHeight, fileHeaderInformation + psd::header::kWidth, temporary);
    const int64_t rows = header.height();
    const int64_t leadInLength = psd::kLeadInFixedSize + colourModeLengthForOutput();

    uint8_t code[psd::kCompressionSize] = {0xFF, 0xFF};
    fileHandle.readAt(mainImageOffset, code, sizeof code);  // a field cut off by the end counts as neither code
    const uint16_t compression = psd::loadU16(code);
    if (compression == uint16_t(psd::Compression::RunLength)) {
        // Past the row byte-count table: one count per row of every channel.
        const int64_t start = mainImageOffset + psd::kCompressionSize + rows * channels * psd::kVersion1Widths.rowCount;
        reportProgressAt(static_cast<double>(start));
        readDAtaUptoEndFileAndStoreForMainImage(fileHandle, start, output);
        boolValue = true;
        output.close();
        decodeImage(path, leadInLength);
        reportProgressAt(static_cast<double>(fileSize));
    } else if (compression == uint16_t(psd::Compression::Raw)) {
        const int64_t start = mainImageOffset + psd::kCompressionSize;
        offsetForProgressBar = static_cast<double>(start);
        readDAtaUptoEndFileAndStoreForMainImage(fileHandle, start, output);
        reportProgressAt(static_cast<double>(start));
        offsetForProgressBar = static_cast<double>(fileSize);
        mainFileArray.push_back(path);
    }
}

void Repair::readDAtaUptoEndFileAndStoreForMainImage(const ReadHandle& input, int64_t start, AppendHandle& output) {
    const int64_t size = files::size(filePath);
    logLine("%llu", static_cast<unsigned long long>(start));
    // A start before the file (damaged height or channel count) copies
    // nothing rather than walking up from a negative offset.
    if (start < 0) return;
    const int64_t remaining = size - start;
    const int64_t chunks = remaining / kChunk + (remaining % kChunk != 0 ? 1 : 0);  // rounded up, of either sign
    int64_t offset = start;
    for (int64_t i = 0; i < chunks && !aborted(); ++i, offset += kChunk) {
        guardedAppend(output, input.readAt(offset, kChunk));
    }
    flushOutput();
}

}  // namespace belvix
