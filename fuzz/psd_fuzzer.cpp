// libFuzzer entry: every input is one document, repaired by a full run in a
// scratch folder, with the checks of fuzz/Harness.h; a failed check aborts
// so that the fuzzer keeps the input. Built only with clang
// (-fsanitize=fuzzer); seed it with the real documents and the sample:
//
//   build/bin/psd_fuzzer -max_len=262144 corpus-dir/ ../shared/fixtures/real samples
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/Harness.h"
#include "platform/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Removed at exit with its scratch folder.
    static belvix::fuzz::Harness harness;
    static const bool quiet = (belvix::setLogEnabled(false), true);
    (void)quiet;
    const std::vector<uint8_t> bytes(data, data + size);
    const auto result = harness.run(bytes);
    if (!result.problems.empty()) {
        for (const auto& p : result.problems) std::fprintf(stderr, "psd_fuzzer: %s\n", p.c_str());
        std::abort();
    }
    return 0;
}
