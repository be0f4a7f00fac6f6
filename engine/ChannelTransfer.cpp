// Copying a byte range of the damaged file onto the end of a document, and
// reading 16-bit channel ids and counts.
#include "engine/LayerWriter.h"
#include "engine/Repair.h"

namespace belvix {

namespace {
constexpr int64_t kBlock = 1024;
}

void Repair::layerImages(AppendHandle& output, int64_t start, int64_t count) {
    copyInputRange(*this, output, start, count);
    flushOutput();
}

void copyInputRange(LayerIo& io, AppendHandle& output, int64_t start, int64_t count) {
    // A negative count or start (from damaged lengths) copies nothing.
    if (count <= 0 || start < 0) return;
    int64_t copied = 0;
    for (int64_t blocks = count / kBlock; blocks > 0 && !io.aborted(); --blocks) {
        std::vector<uint8_t> bytes = io.input().readAt(start, kBlock);
        if (bytes.empty()) return;  // the input has ended: nothing further to copy
        io.guardedAppend(output, bytes);
        start += kBlock;
        copied += kBlock;
    }
    // After an abort the disk is full: the rest (possibly far more than one
    // block) is neither read nor written.
    if (io.aborted()) return;
    std::vector<uint8_t> tail = io.input().readAt(start, count - copied);
    if (!tail.empty()) io.guardedAppend(output, tail);
}

int16_t Repair::channelNumber(const uint8_t* bytes, int length) {
    uint16_t sum = 0;
    for (int i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + (static_cast<unsigned>(bytes[i]) << (8 * (length - 1 - i))));
    return static_cast<int16_t>(sum);
}

}  // namespace belvix
