// Decoding a document whose image data are PackBits rows (the row byte-count
// table already left out) into the same document with raw image data.
#include "engine/Repair.h"

#include <algorithm>

#include "engine/ChannelWriter.h"
#include "engine/PackBits.h"
#include "engine/PsdFormat.h"

namespace belvix {

namespace {

// The image data size the document's own header announces: channels x rows
// x bytes per row.
int64_t announcedImageBytes(const std::vector<uint8_t>& leadIn) {
    if (leadIn.size() < psd::kHeaderSize) return 0;
    const psd::HeaderView header(leadIn.data());
    const int64_t channels = header.channels();
    const int64_t rows = header.height();
    const int64_t columns = header.width();
    const int depth = header.depth();
    return saturatingProduct(channels, saturatingProduct(rows, rowBytesFor(columns, depth)));
}

}  // namespace

void Repair::decodeImage(const std::string& path, int64_t leadInLength) { decodeImage(path, leadInLength, nullptr); }

void Repair::decodeImage(const std::string& path, int64_t leadInLength, const ByteRange* coded) {
    // After an abort the work folder path is gone: nothing is created,
    // written, deleted or listed.
    flushOutput();  // the document is read back
    if (aborted()) return;

    ReadHandle source(path);
    const int64_t leadIn = std::clamp<int64_t>(leadInLength, 0, files::size(path));
    const std::vector<uint8_t> header = source.readAt(0, std::min<int64_t>(leadIn, psd::kHeaderSize));
    const std::string decodePath = recoverFileLocationField + "/decode_" + paths::lastComponent(path);
    if (guardAllows(static_cast<uint64_t>(leadIn)) && createSalvagedFile(decodePath)) {
        // The lead-in is copied in blocks: a damaged colour mode length can
        // make it as long as the file. Cut short, it would misplace the
        // image data.
        AppendHandle decoded(decodePath);
        if (!appendUnguarded(source, 0, leadIn, decoded)) abortProgram();
    }

    {
        AppendHandle decoded(decodePath);
        // Random bytes decode to many times their size: stop once the
        // document holds what its header announces.
        const int64_t remaining = announcedImageBytes(header);
        PackBitsReader reader = coded != nullptr ? PackBitsReader(fileHandle, coded->offset, coded->end())
                                                 : PackBitsReader(source, leadIn, files::size(path));
        ChannelWriter writer(*this, decoded);
        writer.writeDecoded(reader, remaining);
    }

    const std::string finalPath = paths::appending(paths::parent(decodePath), paths::lastComponent(path));
    source.close();
    // The coded copy goes; where it cannot be removed, the move replaces it.
    (void)files::remove(path);
    phantomBytes_ = 0;  // the coded copy is gone
    // A decoded composite left under its transient name would be lost to
    // the list (after an abort there is none to move, and the run says so).
    if (!files::renameOnSameVolume(decodePath, finalPath) && !aborted()) abortProgram();
    (boolValue ? mainFileArray : mutableStringArray).push_back(finalPath);
}

}  // namespace belvix
