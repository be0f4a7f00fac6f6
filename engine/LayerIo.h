// What the layer-document writers (record reader, channel codecs, lead-in)
// see of a run: the input, the stop/pause poll and the guarded output. The
// run itself implements it for its own thread; each worker of the layer
// stage implements it with its own input handle and write queue, so that
// writers on several threads share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/PendingAppends.h"
#include "engine/PsdFormat.h"
#include "platform/Files.h"

namespace belvix {

class LayerIo {
public:
    virtual ~LayerIo() = default;

    // The damaged document, and its size when the run began.
    virtual const ReadHandle& input() const = 0;
    virtual int64_t inputSize() const = 0;
    // The field widths of the document's layout version.
    virtual psd::Widths widths() const = 0;

    // True once the run has been aborted: nothing more is written.
    virtual bool aborted() const = 0;
    // The stop/pause poll: true when the loop must end (stop); waits while
    // paused, with the files complete so far.
    virtual bool stopRequestedAfterPause() = 0;

    // The free-space guard for a write of `bytes` not queued (a lead-in):
    // false when refused, the run then aborted.
    virtual bool guardAllows(uint64_t bytes) = 0;
    // One guarded write, queued (see PendingAppends).
    virtual void guardedAppend(AppendHandle& output, const uint8_t* bytes, size_t count) = 0;
    void guardedAppend(AppendHandle& output, const std::vector<uint8_t>& bytes) {
        guardedAppend(output, bytes.data(), bytes.size());
    }
    // Guarded writes gathered by a writer; `block` comes back empty.
    virtual void guardedAppend(AppendHandle& output, WriteBlock& block) = 0;
    // How many bytes a writer gathers before it hands them over.
    virtual size_t writeBlockBytes() const { return PendingAppends::kCapacity; }
    // True while guarded writes wait in the queue.
    virtual bool writesQueued() const = 0;
    // Writes what the guard allows of the queue.
    virtual void flushOutput() = 0;
    // A salvaged file could not be created or written whole: the run ends.
    virtual void abortRun() = 0;

    // The layer stage has reached `offset` of the input.
    virtual void progressAt(int64_t offset) = 0;
};

}  // namespace belvix
