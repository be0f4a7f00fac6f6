// One full repair run over one input, in a private scratch folder, with the
// checks every robustness driver makes afterwards: the run ends, it reports
// completion (or is refused by the header test), everything it wrote lies in
// its work folder and is listed (nothing of its own left there), the work
// folder stays within a size bound
// that grows linearly with the input, and no file descriptor is left open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace belvix::fuzz {

struct RunResult {
    bool headerAccepted = false;  // false: the run was not started, as in the front ends
    bool completed = false;       // the completion notification arrived
    bool aborted = false;         // the free-space guard refused a write
    uint64_t diskLimit = 0;       // the small disk the run had (0: none)
    uint64_t outputBytes = 0;     // total size of the work folder afterwards
    uint64_t bound = 0;           // the most it may hold
    size_t files = 0;             // entries in the completion list
    std::vector<std::string> problems;  // empty when every check passed
};

class Harness {
public:
    // Creates a scratch folder under $TMPDIR (else /tmp); removed by the
    // destructor.
    Harness();
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    bool ready() const { return !root_.empty(); }
    // Writes `bytes` as the input document `name` and repairs it, as the
    // front ends do only when the header test accepts it (or always, with
    // `anyHeader`: the run must survive any first 26 bytes too). With a
    // `diskLimit`, the run sees a disk of that many bytes: it may abort,
    // and must not write more than the disk holds.
    RunResult run(const std::vector<uint8_t>& bytes, const std::string& name = "input.psd", bool anyHeader = false,
                  uint64_t diskLimit = 0);

    // The small disk the fuzzer gives a run over `bytes`: 0 (none) for three
    // inputs in four; for the others a size picked from a hash of the
    // bytes, so that the free-space guard's refusals and the abort are
    // exercised too, the same way on every replay.
    static uint64_t smallDiskFor(const std::vector<uint8_t>& bytes);
    // The threads a run over `bytes` takes: 4 for one input in four (by
    // another part of the hash), otherwise 1.
    static unsigned threadsFor(const std::vector<uint8_t>& bytes);

    // The most output a run over `bytes` may write: the decoder expands a
    // PackBits stream at most 64-fold, a coded mask channel is written three
    // times, every document carries a lead-in with the colour mode data, and
    // there are at most 500 records with two documents each.
    static uint64_t outputBound(const std::vector<uint8_t>& bytes);

private:
    std::string root_;
};

}  // namespace belvix::fuzz
