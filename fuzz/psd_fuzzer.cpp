// libFuzzer entry: every input is one document, repaired by a full run in a
// scratch folder, with the checks of fuzz/Harness.h; a failed check aborts
// so that the fuzzer keeps the input. Inputs the header test refuses are
// repaired as well (the run must survive any bytes, not only what the front
// ends let through), and one input in four is repaired on a small disk
// (Harness::smallDiskFor); belvix-fuzz-replay --as-is --any-header runs an
// input the same way without clang. Built only with clang (-fsanitize=fuzzer);
// fuzz/fuzz.sh builds it, makes the seeds and runs it:
//
//   bash fuzz/fuzz.sh build
//   bash fuzz/fuzz.sh run 600          # ten minutes, new inputs in build-fuzz/
//   build-fuzz/bin/psd_fuzzer -runs=0 fuzz/corpus   # replay the regression inputs
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/Harness.h"
#include "platform/Log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    belvix::setLogEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One scratch folder per process, emptied before every run and removed
    // at exit.
    static belvix::fuzz::Harness harness;
    if (!harness.ready()) {
        std::fprintf(stderr, "psd_fuzzer: cannot create a scratch folder\n");
        std::abort();
    }
    const std::vector<uint8_t> bytes(data, data + size);
    const auto result = harness.run(bytes, "input.psd", /*anyHeader=*/true, belvix::fuzz::Harness::smallDiskFor(bytes));
    if (!result.problems.empty()) {
        for (const auto& p : result.problems) std::fprintf(stderr, "psd_fuzzer: %s\n", p.c_str());
        std::abort();
    }
    return 0;
}
