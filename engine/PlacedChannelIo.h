// A writer's output placed in a file at given offsets rather than appended:
// the blocks go to the file at the current offset, which moves on with
// them. Its writes are not asked about (the caller made sure of the room);
// a write the file does not take whole fails the output, and nothing more is
// written. The writer's own append handle is not used.
#pragma once

#include <string>
#include <utility>

#include "engine/LayerIo.h"

namespace belvix {

class PlacedChannelIo final : public LayerIo {
public:
    static constexpr size_t kBlock = 256 * 1024;

    PlacedChannelIo(ReadHandle input, int64_t inputSize, psd::Widths widths, const std::string& document)
        : input_(std::move(input)), inputSize_(inputSize), widths_(widths), document_(document) {}

    void placeAt(int64_t offset) {
        offset_ = offset;
        written_ = 0;
    }
    int64_t written() const { return written_; }
    // The input's bytes [from, from + count), copied by the kernel where it
    // can; a copy cut short (the input ends, the disk fills) fails the output.
    void copyFrom(int64_t from, int64_t count) {
        if (failed_ || count <= 0) return;
        const int64_t n = document_.copyAt(offset_ + written_, input_, from, count);
        written_ += n;
        if (n != count) failed_ = true;
    }

    const ReadHandle& input() const override { return input_; }
    int64_t inputSize() const override { return inputSize_; }
    psd::Widths widths() const override { return widths_; }
    bool aborted() const override { return failed_; }
    bool stopRequestedAfterPause() override { return false; }
    bool guardAllows(uint64_t) override { return !failed_; }
    void guardedAppend(AppendHandle&, const uint8_t* bytes, size_t count) override { put(bytes, count); }
    void guardedAppend(AppendHandle&, WriteBlock& block) override {
        put(block.bytes.data(), block.bytes.size());
        block.clear();
    }
    size_t writeBlockBytes() const override { return kBlock; }
    bool writesQueued() const override { return false; }
    void flushOutput() override {}
    void abortRun() override { failed_ = true; }
    void progressAt(int64_t) override {}

private:
    void put(const uint8_t* bytes, size_t count) {
        if (failed_ || count == 0) return;
        const int64_t n = static_cast<int64_t>(count);
        if (document_.writeAt(offset_ + written_, bytes, n) != n) failed_ = true;
        written_ += n;
    }

    ReadHandle input_;
    int64_t inputSize_;
    psd::Widths widths_;
    PositionedWriter document_;
    int64_t offset_ = 0;
    int64_t written_ = 0;
    bool failed_ = false;
};

}  // namespace belvix
