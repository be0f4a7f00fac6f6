// A layer record as the engine reads it backwards from its blend-mode
// signature S: the rectangle, the channel count and the channel list lie
// immediately before S; the layer mask data (with the mask rectangles) come
// in the extra data after it.
#pragma once

#include <cstdint>

#include "engine/PsdFormat.h"

namespace belvix {

class LayerIo;

struct Rect {
    int64_t top = 0, left = 0, bottom = 0, right = 0;
    int64_t height() const { return bottom - top; }
    int64_t width() const { return right - left; }
};

struct ChannelEntry {
    int16_t id = 0;
    int64_t length = 0;  // counts the 2-byte compression field and all after it
};

struct LayerRecord {
    static constexpr int kMaxChannels = psd::kMaxChannels;

    int64_t signature = 0;  // S
    int count = 0;          // n
    ChannelEntry channels[kMaxChannels];  // in record (file) order
    Rect bounds;            // the layer rectangle
    Rect layerMask;         // the rectangle of channel -2
    Rect userMask;          // the rectangle of channel -3

    int colourChannelCount() const;
    bool hasNegativeChannel() const;
    // The rectangle a channel's plane covers.
    const Rect& rectFor(int16_t id) const;
};

// A record of the layer section as the layer stage places it.
struct PlacedRecord {
    LayerRecord record;
    bool accepted = false;   // passed the record check at its signature
    bool known = false;      // its channel list is known (checked, or read from where it starts)
    int64_t dataStart = -1;  // where its channel data begin; -1: not placed, skipped
};

// Reads and checks the record at S. A record is accepted when its channel
// list is found, either by the walk back over entries whose ids rise by one
// up to the last entry, or by the largest n (1 to 56) whose stored count
// equals n over n distinct plausible ids; and when its rectangle and channel
// lengths are plausible for this file. Nothing below offset 26 is read.
class LayerRecordReader {
public:
    explicit LayerRecordReader(LayerIo& io) : io_(io) {}
    // `pollFlags`: poll stop and pause once per entry of the walk; a stop
    // request refuses the record.
    bool read(int64_t signature, LayerRecord& record, bool pollFlags);
    // Reads the record at S as one of n channels, whatever its stored count
    // says (the count is known from where the record starts); the entries
    // must be n distinct plausible ids, and the rest as for read().
    bool readWithCount(int64_t signature, int n, LayerRecord& record);

private:
    // Fills `record` from the bytes of the record that start at
    // `recordStart` (its rectangle), for n channels, and checks it.
    bool fill(int64_t signature, int n, const uint8_t* recordStart, LayerRecord& record);

    LayerIo& io_;
};

}  // namespace belvix
