// The composite's run-length rows decoded on several threads. The row
// byte-count table gives every row's coded length and the header every
// row's decoded length, so each row's place in the input and in the decoded
// document is known before the first byte: the rows are split into one
// stretch per thread, and each worker decodes its stretch with its own
// input handle and writes it at its place with positioned writes.
//
// Their writes are not asked about one by one: the workers start only while
// the volume has more free than twice the bytes they write plus the run's
// margin, as the layer stage's workers do. A stretch must come out exactly
// as the decode on one thread makes it: its decoded length, and its coded
// bytes used up to the next stretch's first with no run left over; else the
// decoded rows are cut off again and the loop on one thread decodes them.
// Rows the input no longer holds whole (a cut document) are left to that
// loop as well.
#include <algorithm>
#include <thread>
#include <vector>

#include "engine/ChannelWriter.h"
#include "engine/PackBits.h"
#include "engine/PsdFormat.h"
#include "engine/Repair.h"

namespace belvix {

namespace {

constexpr int64_t kCountsBlock = 64 * 1024;  // row counts read at a time
constexpr int64_t kDecodeBlock = 256 * 1024;
// Below this many decoded bytes the threads cost more than they save.
constexpr int64_t kLeastDecoded = 256 * 1024;

struct Stretch {
    int64_t firstRow = 0;
    int64_t codedStart = 0;
    int64_t codedEnd = 0;
    bool exact = false;
};

bool decodeStretch(const ReadHandle& input, Stretch& s, int64_t decodedBytes, int64_t outputAt,
                   PositionedWriter& output) {
    PackBitsReader reader(input, s.codedStart, s.codedEnd);
    std::vector<uint8_t> block(static_cast<size_t>(std::min(kDecodeBlock, std::max<int64_t>(decodedBytes, 1))));
    for (int64_t done = 0; done < decodedBytes;) {
        const int64_t want = std::min<int64_t>(static_cast<int64_t>(block.size()), decodedBytes - done);
        const int64_t got = reader.read(block.data(), want);
        if (got != want || output.writeAt(outputAt + done, block.data(), got) != got) return false;
        done += got;
    }
    return !reader.runUnderWay() && reader.position() == s.codedEnd;
}

}  // namespace

CompositeRowsDone Repair::decodeCompositeOnWorkers(const ByteRange& coded, const std::string& decodePath,
                                                   AppendHandle& decoded, int64_t imageBytes) {
    const CompositeRowsDone none{0, coded.offset};
    if (threads_ <= 1 || aborted() || !decoded.isOpen()) return none;
    const psd::HeaderView header(fileHeaderInformation);
    const int64_t planeRows = saturatingProduct(header.channels(), header.height());
    const int64_t rowBytes = rowBytesFor(header.width(), header.depth());
    const int64_t width = widths().rowCount;
    const int64_t table = mainImageOffset + psd::kCompressionSize;
    if (planeRows <= 0 || rowBytes <= 0 || saturatingProduct(planeRows, rowBytes) != imageBytes ||
        table + saturatingProduct(planeRows, width) != coded.offset)
        return none;

    // How many rows the coded range holds whole (a cut document ends early).
    const auto forEachRowEnd = [&](auto&& visit) {
        int64_t end = coded.offset;
        for (int64_t r = 0; r < planeRows; r += kCountsBlock) {
            const int64_t n = std::min(kCountsBlock, planeRows - r);
            const std::vector<uint8_t> counts = fileHandle.readAt(table + r * width, n * width);
            if (static_cast<int64_t>(counts.size()) != n * width) return;
            for (int64_t i = 0; i < n; ++i) {
                end += static_cast<int64_t>(psd::loadBigEndian(counts.data() + i * width, static_cast<int>(width)));
                if (end > coded.end() || !visit(r + i, end)) return;
            }
        }
    };
    int64_t wholeRows = 0;
    forEachRowEnd([&](int64_t row, int64_t) {
        wholeRows = row + 1;
        return true;
    });
    const unsigned threads = static_cast<unsigned>(std::min<int64_t>(threads_, wholeRows));
    const int64_t bytes = wholeRows * rowBytes;
    if (threads <= 1 || bytes < kLeastDecoded) return none;
    const uint64_t needed = 2 * static_cast<uint64_t>(bytes) + parallelMargin_;
    if (static_cast<uint64_t>(bytes) > UINT64_MAX / 4 || queryFreeSpace() <= needed) return none;

    std::vector<Stretch> stretches(threads);
    for (unsigned t = 0; t < threads; ++t) stretches[t].firstRow = wholeRows * t / threads;
    stretches[0].codedStart = coded.offset;
    unsigned next = 1;
    forEachRowEnd([&](int64_t row, int64_t end) {
        while (next < threads && stretches[next].firstRow == row + 1) {
            stretches[next - 1].codedEnd = end;
            stretches[next++].codedStart = end;
        }
        if (row + 1 == wholeRows) stretches[threads - 1].codedEnd = end;
        return row + 1 < wholeRows;
    });

    const int64_t base = decoded.size();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t, input = fileHandle.duplicate()] {
            Stretch& s = stretches[t];
            const int64_t lastRow = t + 1 < threads ? stretches[t + 1].firstRow : wholeRows;
            PositionedWriter output(decodePath);
            s.exact = output.isOpen() && decodeStretch(input, s, (lastRow - s.firstRow) * rowBytes,
                                                       base + s.firstRow * rowBytes, output);
        });
    }
    for (std::thread& worker : workers) worker.join();

    const bool exact = std::all_of(stretches.begin(), stretches.end(), [](const Stretch& s) { return s.exact; });
    if (!exact || decoded.size() != base + bytes) {
        (void)decoded.truncate(base);  // the loop on one thread decodes them again
        return none;
    }
    compositeOnWorkers += bytes;
    return {bytes, stretches[threads - 1].codedEnd};
}

}  // namespace belvix
