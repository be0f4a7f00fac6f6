// Replays damaged variants of documents through full repair runs: every
// input is cut at many lengths and has bytes flipped, fields overwritten
// with extreme values and signatures planted, all from a fixed seed, and
// each variant is repaired in a scratch folder (fuzz/Harness.h says what is
// checked). Meant for the sanitizer build, where a wild read or write, an
// overflow or a leak ends the program with a report.
//
//   belvix-fuzz-replay [--seed N] [--cuts N] [--mutants N] [--budget BYTES]
//                      [--case K] [--dump DIR] [--shard I/N] [--any-header]
//                      [--as-is] [-v] INPUT...
//
// An INPUT is a document or a folder of documents (.psd, .pdd, .psb). The
// number of variants of a large document is scaled down so that no document
// costs more than about --budget bytes of input in all (default 16 MiB).
// On failure the document and case number are printed; --case K replays
// only that case of each input, and --dump DIR writes the variants replayed
// into DIR. --shard I/N takes every N-th document from the I-th (from 0), so
// that a test can be split into parts that run side by side. --any-header
// also repairs the variants the header test refuses (the front ends never
// start a run on them). --as-is repairs every input once, unchanged, and
// takes every file of a folder whatever its name, each on the small disk
// the fuzzer gives it: the fuzzer's regression inputs (fuzz/corpus/) are
// replayed this way, with --any-header, as the fuzzer runs them.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz/Harness.h"
#include "platform/Log.h"

// Present when the program runs with a sanitizer runtime: called before the
// sanitizer ends the program after its report.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace fs = std::filesystem;
using belvix::fuzz::Harness;
using Bytes = std::vector<uint8_t>;

namespace {

// What is running now, for the last words of a crashing run.
char g_current[512] = "";

void sayCurrentCase() {
    if (g_current[0]) {
        const char prefix[] = "\nbelvix-fuzz-replay: crashed in ";
        (void)!::write(2, prefix, sizeof prefix - 1);
        (void)!::write(2, g_current, std::strlen(g_current));
        (void)!::write(2, "\n", 1);
    }
}

void onFatalSignal(int sig) {
    sayCurrentCase();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

struct Options {
    uint64_t seed = 20261218;
    int cuts = 24;
    int mutants = 24;
    uint64_t budget = 16ull << 20;
    long onlyCase = -1;
    bool verbose = false;
    bool anyHeader = false;  // also run variants the header test refuses
    bool asIs = false;       // each input once, unchanged; folders: every file
    std::string dump;  // folder that receives every variant replayed
    int shard = 0, shards = 1;  // replay only documents shard, shard + shards, ...
    std::vector<std::string> inputs;
};

struct Case {
    std::string what;
    Bytes bytes;
};

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<size_t> signatureOffsets(const Bytes& b) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= b.size() && at.size() < 8192; ++i) {
        if (std::memcmp(&b[i], "8BIM", 4) == 0) at.push_back(i);
    }
    return at;
}

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4 && at + k < b.size(); ++k) b[at + k] = uint8_t(v >> (24 - 8 * k));
}

void put16(Bytes& b, size_t at, uint16_t v) {
    if (at < b.size()) b[at] = uint8_t(v >> 8);
    if (at + 1 < b.size()) b[at + 1] = uint8_t(v);
}

// The variants of one document, the same on every run for the same seed.
std::vector<Case> makeCases(const Bytes& original, const Options& opt, uint64_t seed) {
    std::vector<Case> cases;
    if (opt.asIs) {
        cases.push_back({"as is", original});
        return cases;
    }
    const size_t n = original.size();
    if (n == 0) return cases;

    // Fewer variants of a large document; never fewer than a handful.
    const uint64_t perCase = std::max<uint64_t>(n, 1);
    const uint64_t affordable = std::max<uint64_t>(opt.budget / perCase, 8);
    const int cuts = int(std::min<uint64_t>(opt.cuts, affordable / 2));
    const int mutants = int(std::min<uint64_t>(opt.mutants, affordable - affordable / 2));

    std::mt19937_64 rng(seed);
    auto below = [&](uint64_t limit) -> uint64_t { return limit ? rng() % limit : 0; };
    const std::vector<size_t> sigs = signatureOffsets(original);

    // Cuts: inside the header and the first section lengths, at even steps
    // through the file, just short of the end, and right after signatures.
    std::vector<size_t> lengths = {0, 4, 25, 26, 27, 29, 30, 33, 34, 38};
    for (int i = 1; i <= cuts; ++i) lengths.push_back(n * size_t(i) / size_t(cuts + 1));
    for (int i = 0; i < cuts / 4 && !sigs.empty(); ++i) lengths.push_back(sigs[below(sigs.size())] + 1 + below(16));
    lengths.push_back(n - 1);
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    for (size_t len : lengths) {
        if (len >= n) continue;
        cases.push_back({"cut at " + std::to_string(len), Bytes(original.begin(), original.begin() + long(len))});
    }

    // Mutants: each applies a few changes near a random signature (where
    // the structures are) or anywhere.
    static const uint32_t extremes32[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF4u, 0xFFFFFFF3u,
                                          0x00010000u, 0x0000FFFFu};
    static const uint16_t extremes16[] = {0, 1, 2, 3, 4, 0x7FFF, 0x8000, 0xFFFF, 0xFFFE, 0xFFFD, 0xFFFC};
    struct Planted {
        const char* bytes;
        size_t length;
    };
    static const Planted planted[] = {{"8BIMnorm", 8}, {"8BIMdark", 8}, {"8BIMmul \xff", 9}, {"8BIMFMsk", 8},
                                      {"8BPS\x00\x01", 6}, {"8BIMlsct", 8}, {"8BIM\x04\x0c", 6}};
    for (int m = 0; m < mutants; ++m) {
        Bytes b = original;
        std::string what = "mutant " + std::to_string(m) + ":";
        const int changes = 1 + int(below(4));
        for (int c = 0; c < changes; ++c) {
            size_t at = (sigs.empty() || below(2) == 0) ? below(n) : std::min(n - 1, sigs[below(sigs.size())] + below(64));
            if (below(4) == 0 && at >= 8) at -= below(std::min<size_t>(at, 64));  // the channel list before a record
            switch (below(5)) {
                case 0: {
                    const uint8_t bit = uint8_t(1u << below(8));
                    b[at] ^= bit;
                    what += " flip@" + std::to_string(at);
                    break;
                }
                case 1: {
                    const uint8_t v = uint8_t(rng());
                    b[at] = v;
                    what += " byte@" + std::to_string(at);
                    break;
                }
                case 2:
                    put32(b, at, extremes32[below(std::size(extremes32))]);
                    what += " int32@" + std::to_string(at);
                    break;
                case 3:
                    put16(b, at, extremes16[below(std::size(extremes16))]);
                    what += " int16@" + std::to_string(at);
                    break;
                default: {
                    const Planted& s = planted[below(std::size(planted))];
                    for (size_t k = 0; k < s.length && at + k < n; ++k) b[at + k] = uint8_t(s.bytes[k]);
                    what += " plant@" + std::to_string(at);
                    break;
                }
            }
        }
        cases.push_back({what, std::move(b)});
    }
    return cases;
}

uint64_t nameHash(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

bool parse(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* flag) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", flag);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--seed") opt.seed = std::strtoull(value("--seed"), nullptr, 10);
        else if (a == "--cuts") opt.cuts = std::atoi(value("--cuts"));
        else if (a == "--mutants") opt.mutants = std::atoi(value("--mutants"));
        else if (a == "--budget") opt.budget = std::strtoull(value("--budget"), nullptr, 10);
        else if (a == "--case") opt.onlyCase = std::atol(value("--case"));
        else if (a == "--dump") opt.dump = value("--dump");
        else if (a == "--shard") {
            if (std::sscanf(value("--shard"), "%d/%d", &opt.shard, &opt.shards) != 2 || opt.shards < 1 ||
                opt.shard < 0 || opt.shard >= opt.shards) {
                return false;
            }
        }
        else if (a == "--any-header") opt.anyHeader = true;
        else if (a == "--as-is") opt.asIs = true;
        else if (a == "-v") opt.verbose = true;
        else if (!a.empty() && a[0] == '-') return false;
        else opt.inputs.push_back(a);
    }
    return !opt.inputs.empty();
}

bool isDocument(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".psd" || ext == ".pdd" || ext == ".psb";
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr,
                     "usage: belvix-fuzz-replay [--seed N] [--cuts N] [--mutants N] [--budget BYTES] [--case K] [--dump DIR] "
                     "[--shard I/N] [--any-header] [--as-is] [-v] "
                     "INPUT...\n");
        return 2;
    }
    std::signal(SIGSEGV, onFatalSignal);
    std::signal(SIGABRT, onFatalSignal);
    std::signal(SIGBUS, onFatalSignal);
    std::signal(SIGFPE, onFatalSignal);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(sayCurrentCase);
    belvix::setLogEnabled(false);

    std::vector<fs::path> documents;
    for (const auto& in : opt.inputs) {
        std::error_code ec;
        if (fs::is_directory(in, ec)) {
            std::vector<fs::path> found;
            for (const auto& e : fs::directory_iterator(in, ec)) {
                if (e.is_regular_file() && (opt.asIs || isDocument(e.path()))) found.push_back(e.path());
            }
            std::sort(found.begin(), found.end());
            documents.insert(documents.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(in, ec)) {
            documents.push_back(in);
        } else {
            std::printf("note: %s is absent; skipped\n", in.c_str());
        }
    }
    if (opt.shards > 1) {
        std::vector<fs::path> mine;
        for (size_t i = 0; i < documents.size(); ++i) {
            if (int(i % size_t(opt.shards)) == opt.shard) mine.push_back(documents[i]);
        }
        documents.swap(mine);
    }
    if (documents.empty()) {
        std::printf("no documents to replay\n");
        return 77;
    }

    Harness harness;
    if (!harness.ready()) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        return 1;
    }

    long runs = 0, refused = 0, failures = 0;
    double worstRatio = 0;
    for (const auto& doc : documents) {
        const Bytes original = readFile(doc);
        const std::string name = doc.filename().string();
        const std::vector<Case> cases = makeCases(original, opt, opt.seed ^ nameHash(name));
        long docRuns = 0;
        const auto started = std::chrono::steady_clock::now();
        for (size_t k = 0; k < cases.size(); ++k) {
            if (opt.onlyCase >= 0 && long(k) != opt.onlyCase) continue;
            std::snprintf(g_current, sizeof g_current, "%s case %zu (%s) --seed %llu", name.c_str(), k,
                          cases[k].what.c_str(), static_cast<unsigned long long>(opt.seed));
            if (!opt.dump.empty()) {
                std::ofstream out(fs::path(opt.dump) / (name + ".case" + std::to_string(k)), std::ios::binary);
                out.write(reinterpret_cast<const char*>(cases[k].bytes.data()), std::streamsize(cases[k].bytes.size()));
            }
            const auto caseStarted = std::chrono::steady_clock::now();
            // As the fuzzer runs its inputs: under one name, some on a small disk.
            const auto r = opt.asIs ? harness.run(cases[k].bytes, "input.psd", opt.anyHeader,
                                                  Harness::smallDiskFor(cases[k].bytes))
                                    : harness.run(cases[k].bytes, name, opt.anyHeader);
            if (opt.verbose) {
                std::printf("%s: %.3f s, %llu bytes out\n", g_current,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - caseStarted).count(),
                            static_cast<unsigned long long>(r.outputBytes));
            }
            if (!r.headerAccepted) {
                ++refused;
                if (!opt.anyHeader) continue;
            }
            ++runs;
            ++docRuns;
            if (!cases[k].bytes.empty()) {
                worstRatio = std::max(worstRatio, double(r.outputBytes) / double(cases[k].bytes.size()));
            }
            if (!r.problems.empty()) {
                ++failures;
                std::printf("FAIL %s\n", g_current);
                for (const auto& p : r.problems) std::printf("     %s\n", p.c_str());
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%-40s %8zu bytes  %4zu variants  %4ld runs  %6.2f s\n", name.c_str(), original.size(),
                    cases.size(), docRuns, seconds);
        std::fflush(stdout);
    }
    g_current[0] = '\0';
    std::printf("\n%ld runs, %ld variants refused by the header test, %ld failed; largest output %.1f x its input\n",
                runs, refused, failures, worstRatio);
    return failures ? 1 : 0;
}
