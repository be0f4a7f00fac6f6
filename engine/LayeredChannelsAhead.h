// The rebuilt layered document's channel data, written ahead: while the
// layer stage's workers decode the layer documents, one more thread copies
// every channel's stored bytes to where the rebuilt document will hold
// them, in a file of its own in the work folder. The document is one file,
// which the file system writes on one thread at a time; written after the
// other stages it would take as long as they all do.
//
// What is written ahead is what the run expects the rebuilt document to
// hold: every record's channels as stored. When the document is written,
// the copy is taken only if its plan is the document's own (the same file,
// the same place, the same bytes of the input) and the copy was made whole;
// otherwise it is removed and the document is written as it always is. The
// copy pauses and stops with the run, and is removed whenever it is not
// taken.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "engine/LayeredDocument.h"
#include "platform/Files.h"

namespace belvix {

class Repair;

class LayeredChannelsAhead {
public:
    // Starts copying the channels of `plan` into a new file `file`.
    LayeredChannelsAhead(const Repair& run, ReadHandle input, StoredChannelsPlan plan, std::string file);
    // Stops the copy and removes its file, unless it was taken.
    ~LayeredChannelsAhead();
    LayeredChannelsAhead(const LayeredChannelsAhead&) = delete;
    LayeredChannelsAhead& operator=(const LayeredChannelsAhead&) = delete;

    // Waits for the copy. When it was made whole and `wanted` is its plan,
    // hands over its file (the caller owns it then); otherwise removes it
    // and answers "".
    std::string take(const StoredChannelsPlan& wanted);

private:
    void copy();

    const Repair& run_;
    ReadHandle input_;
    StoredChannelsPlan plan_;
    std::string file_;
    std::atomic<bool> cancelled_{false};
    bool whole_ = false;  // written by the copy, read after it joined
    std::thread thread_;
};

}  // namespace belvix
