// What a run writes into its work folder, step by step, for a document made
// by the test builder: which files appear, in what order, and in which
// pieces the free-space guard is asked about. Worked out from the document's
// structure, not from the engine, so that a real run cut short by a full disk
// can be checked against it:
//
//   - the thumbnail file is created empty, then filled in 1 KiB pieces and
//     one shorter tail;
//   - every salvaged document starts with a lead-in (48 + colour mode data
//     length bytes) that the guard allows or refuses as one piece; refused,
//     the document is not created;
//   - uncompressed layer channels are copied in 1 KiB pieces and a tail; the
//     document moves to its raw-data name (a blank before ".psd") as its
//     first such channel starts;
//   - run-length coded channels are decoded and written in 4 KiB pieces and a
//     tail, each channel on its own (a mask channel's plane once for each
//     colour channel of the layer, at least three times over; an
//     uncompressed one copied once for each);
//   - a raw composite is copied in 4 KiB pieces up to the end of the file;
//   - a run-length composite is first copied coded (4 KiB pieces), then
//     decoded into decode_<name> (lead-in, 4 KiB pieces, tail), which then
//     replaces the coded copy. Once the decoding has started, that
//     replacement happens even after an abort. (The run writes the coded
//     pieces only when the guard refuses one of them; until then they are
//     counted as taken, so the volume fills as this model says.)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/PsdBuilder.h"

namespace belvix::testing {

struct WriteStep {
    enum class Kind { Create, Guarded, Rename, Remove };
    Kind kind = Kind::Guarded;
    std::string file;     // name in the work folder
    std::string to;       // Rename: the new name
    std::string content;  // Create, or Guarded with `creates`: what the file holds when complete
    int64_t bytes = 0;    // Guarded: the piece (the new file's size when it `creates`)
    bool creates = false;
    // Rename and Remove steps that end the composite's decoding: they run
    // whenever the run got as far as step `afterStep`, aborted there or not.
    bool finishing = false;
    size_t afterStep = 0;
    // A finishing step that runs only when the run was aborted (a document
    // cut short is removed).
    bool onlyAborted = false;
};

struct ModelFile {
    std::string content;  // the name of the complete file this one is (a prefix of)
    int64_t size = 0;
};

struct ModelState {
    std::map<std::string, ModelFile> files;
    bool aborted = false;
    size_t refusedStep = 0;  // when aborted: the guarded step refused
};

// The reference content of the coded copy of a run-length composite.
inline constexpr const char* kCodedComposite = "(coded composite)";

class WriteModel {
public:
    std::vector<WriteStep> steps;

    // Plays the steps; `allows(state, step)` is the guard for each guarded one.
    ModelState play(const std::function<bool(const ModelState&, size_t)>& allows) const;
    // The folder as it stands when the guard refuses step `refused` (or never
    // refuses: refused = steps.size()).
    ModelState refusedAt(size_t refused) const;
    // The folder after a run on a tmpfs of `pages` pages of which `ballast`
    // are taken, the guard asking the real free space before every piece.
    ModelState onTmpfs(uint64_t pages, uint64_t ballast) const;
    // Every state a run can leave: one per guarded step refused, and the
    // complete run last.
    std::vector<ModelState> everyCut() const;
    // For each guarded step, the reference content of the file it writes.
    std::map<size_t, std::string> contentOfSteps() const;
    std::string describe(size_t step) const;
};

// Pages a folder state takes on a tmpfs.
uint64_t pagesOf(const ModelState& state);

// The run's writes for `doc` (as built) saved under the name `name`. The
// rebuilt layered document comes last: created with its 26-byte header, then
// written in 4 KiB pieces and a tail up to `layeredSize` bytes (its content
// is judged by the readers' tests), and removed when the run is aborted
// while it is written. A `layeredSize` of 0: no such document.
WriteModel modelOf(const Document& doc, const Built& built, const std::string& name,
                   int64_t layeredSize);

}  // namespace belvix::testing
