// The composite stage: rebuild the flattened image as a minimal document
// (the input's header and colour mode data, empty image resources and layer
// section) followed by the input's image data, decoded when run-length coded.
// Run-length rows are decoded as they are read from the input; the free-space
// guard still sees the coded copy the stage once wrote first (its pieces
// asked about, its bytes counted as taken), so that a full disk stops the
// run where it always has and leaves what it always left.
#include "engine/Repair.h"

#include <algorithm>
#include <cstring>

#include "engine/ChannelWriter.h"
#include "engine/PsdFormat.h"
#include "platform/Log.h"

namespace belvix {

namespace {
constexpr int64_t kChunk = 4096;
// PackBits codes at most 128 bytes behind each header byte: a coded row is
// never longer than this.
int64_t longestCodedRow(int64_t rowBytes) { return rowBytes + (rowBytes + 127) / 128; }
}  // namespace

void Repair::mainImage() {
    const std::string path = recoverFileLocationField + "/" + fileName + "_repaired.psd";
    const psd::HeaderView header(fileHeaderInformation);
    const int64_t channels = header.channels();
    const int64_t rows = header.height();
    // The header says how large the image data are; a damaged or sparse
    // file may reach far further, and nothing past that size is image data.
    const int64_t rowBytes = rowBytesFor(header.width(), header.depth());
    const int64_t planeRows = saturatingProduct(channels, rows);
    const int64_t rawBytes = saturatingProduct(planeRows, rowBytes);
    const int64_t codedBytes = saturatingProduct(planeRows, longestCodedRow(rowBytes));

    // The input's header, in the version the composite needs.
    uint8_t outputHeader[psd::kHeaderSize];
    std::memcpy(outputHeader, fileHeaderInformation, sizeof outputHeader);
    setOutputVersion(outputHeader, rawBytes);
    // Refused or failed, the run is aborted: the copy below then writes
    // nothing, and its progress reports stay as they are.
    (void)writeLeadIn(path, outputHeader);
    AppendHandle output(path);

    std::copy(fileHeaderInformation + psd::header::kHeight, fileHeaderInformation + psd::header::kWidth, temporary);
    const int64_t leadInLength = this->leadInLength(outputHeader);

    uint8_t code[psd::kCompressionSize] = {0xFF, 0xFF};
    fileHandle.readAt(mainImageOffset, code, sizeof code);  // a field cut off by the end counts as neither code
    const uint16_t compression = psd::loadU16(code);
    if (compression == uint16_t(psd::Compression::RunLength)) {
        // Past the row byte-count table: one count per row of every channel.
        const int64_t start = mainImageOffset + psd::kCompressionSize + rows * channels * widths().rowCount;
        reportProgressAt(static_cast<double>(start));
        // The coded rows are decoded straight from the input when the coded
        // copy holds just its lead-in, as every copy made here does; a copy
        // that could not be made whole is copied and decoded as it stands.
        const bool leadInOnly = output.isOpen() && !aborted() && files::size(path) == leadInLength;
        const int64_t coded = leadInOnly ? copyCodedCompositeUnwritten(output, start, codedBytes, leadInLength) : 0;
        if (!leadInOnly) readDAtaUptoEndFileAndStoreForMainImage(fileHandle, start, output, codedBytes);
        boolValue = true;
        output.close();
        const ByteRange codedRange{start, coded};
        decodeImage(path, leadInLength, leadInOnly && coded >= 0 ? &codedRange : nullptr);
        reportProgressAt(static_cast<double>(fileSize));
    } else if (compression == uint16_t(psd::Compression::Raw)) {
        const int64_t start = mainImageOffset + psd::kCompressionSize;
        offsetForProgressBar = static_cast<double>(start);
        readDAtaUptoEndFileAndStoreForMainImage(fileHandle, start, output, rawBytes);
        reportProgressAt(static_cast<double>(start));
        offsetForProgressBar = static_cast<double>(fileSize);
        mainFileArray.push_back(path);
    }
    // A file cut before its first byte of image data left nothing of the
    // composite: a header over no pixels is no salvage, and listed it made a
    // run that saved nothing of the image read as a repair.
    if (!aborted() && !mainFileArray.empty() && mainFileArray.back() == path && files::size(path) == leadInLength) {
        (void)files::remove(path);
        mainFileArray.pop_back();
    }
}

void Repair::readDAtaUptoEndFileAndStoreForMainImage(const ReadHandle& input, int64_t start, AppendHandle& output,
                                                    int64_t limit) {
    const int64_t size = files::size(filePath);
    logLine("composite: copy_start=%llu", static_cast<unsigned long long>(start));
    // A start before the file (damaged height or channel count) copies
    // nothing rather than walking up from a negative offset.
    if (start < 0) return;
    const int64_t remaining = std::min(size - start, std::max<int64_t>(limit, 0));
    const int64_t chunks = remaining / kChunk + (remaining % kChunk != 0 ? 1 : 0);  // rounded up, of either sign
    const int64_t end = start + remaining;
    int64_t offset = start;
    for (int64_t i = 0; i < chunks && !aborted(); ++i, offset += kChunk) {
        guardedAppend(output, input.readAt(offset, std::min(kChunk, end - offset)));
    }
    flushOutput();
}

int64_t Repair::copyCodedCompositeUnwritten(AppendHandle& output, int64_t start, int64_t limit, int64_t codedFileSize) {
    // The copy's writes as readDAtaUptoEndFileAndStoreForMainImage makes
    // them: pieces of kChunk, queued until the queue is full, the free space
    // asked once for each queue; each piece decided by the guard's rule for
    // a file holding what was allowed before it.
    const int64_t size = files::size(filePath);
    logLine("%llu", static_cast<unsigned long long>(start));
    if (start < 0) return 0;
    const int64_t remaining = std::max<int64_t>(0, std::min(size - start, std::max<int64_t>(limit, 0)));
    static_assert(PendingAppends::kCapacity % kChunk == 0 && PendingAppends::kCapacity / kChunk <= PendingAppends::kMaxWrites,
                  "a full queue holds whole pieces");
    constexpr int64_t kQueued = static_cast<int64_t>(PendingAppends::kCapacity);
    const uint64_t unit = remaining > 0 ? std::max<uint64_t>(spaceUnit(), 1) : 1;
    const auto unitsTaken = [unit](int64_t bytes) {
        const auto b = static_cast<uint64_t>(bytes);
        return (b / unit + (b % unit != 0 ? 1 : 0)) * unit;
    };
    for (int64_t allowed = 0; allowed < remaining;) {
        const int64_t queued = std::min(remaining - allowed, kQueued);
        freeSpace = queryFreeSpace();
        for (int64_t granted = 0; granted < queued; granted += kChunk) {
            const uint64_t piece = static_cast<uint64_t>(std::min(kChunk, queued - granted));
            const uint64_t left = spaceLeftAfter(freeSpace, unit, static_cast<uint64_t>(codedFileSize + allowed),
                                                 static_cast<uint64_t>(granted));
            if (left > piece) continue;
            // Refused: the copy is written as far as the guard allowed it,
            // and the run ends as a refused write ends it.
            phantomBytes_ = 0;
            appendInputRange(output, start, allowed + granted);
            freeSpace = left;
            refusedBytes = piece;
            abortProgram();
            return -1;
        }
        allowed += queued;
        phantomBytes_ = unitsTaken(codedFileSize + allowed) - unitsTaken(codedFileSize);
    }
    return remaining;
}

void Repair::appendInputRange(AppendHandle& output, int64_t start, int64_t count) {
    const int64_t fileStart = output.size();
    for (int64_t done = 0; done < count;) {
        int64_t got = 0;
        const uint8_t* bytes = fileHandle.view(start + done, count - done, got);
        const int64_t put = bytes != nullptr ? output.appendCounted(bytes, got) : 0;
        done += put;
        if (put < got || put == 0) {
            // A disk filled meanwhile: the copy ends where a piece ended.
            // (The caller aborts the run next: a file that cannot be cut
            // back is not kept.)
            (void)output.truncate(fileStart + done / kChunk * kChunk);
            return;
        }
    }
}

}  // namespace belvix
