// Many documents at once: belvix-repair -j <cores> over a batch of 200 real,
// generated and damaged documents must save exactly what one process per
// document saves, file for file and byte for byte, and report the same.
//
// The batch: the real documents in ../shared/fixtures/real that pass the
// header test, the bundled samples and a few generated documents (raw, run-
// length, zip and zip-with-prediction layers; 8, 16 and 32 bits; grey, RGB,
// CMYK), each also damaged in fixed ways (cut at several lengths, junk over
// the layer info length and count, flipped bytes, 4 KiB zeroed), until there
// are 200 (BELVIX_BATCH_DOCUMENTS sets another count). Without ../shared the
// batch is made from the samples and generated documents alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <thread>

#include "engine/Repair.h"
#include "support/FileContents.h"
#include "support/JsonValue.h"
#include "support/OutputChecks.h"
#include "support/PsdBuilder.h"
#include "support/Spawn.h"
#include "support/TempFolder.h"

namespace belvix::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kDeadlineSeconds = 600;

// FNV-1a: seeds the flipped bytes, the same everywhere.
uint64_t fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (char c : text) h = (h ^ uint8_t(c)) * 1099511628211ull;
    return h;
}

// The standard library's hash of the bytes (compiled optimised even in a
// sanitizer build, where a loop of our own over 200 MB would crawl).
uint64_t hashOf(const Bytes& bytes) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

uint32_t big32(const Bytes& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// --- the documents ---------------------------------------------------------

// A layer whose planes have `depth` bits per sample.
Layer layerAt(int32_t top, int32_t left, int32_t bottom, int32_t right, std::vector<int16_t> ids,
                           Coding coding, int depth, uint8_t seed) {
    Layer l = patternLayer(top, left, bottom, right, std::move(ids), coding, seed);
    for (Channel& c : l.channels) {
        c.rowBytes = int64_t(right - left) * depth / 8;
        c.plane = patternPlane(c.rows, c.rowBytes, uint8_t(seed + 40 * (c.id + 3)));
    }
    return l;
}

Document generated(int kind) {
    Document d;
    d.height = 90;
    d.width = 120;
    switch (kind) {
        case 0:  // RGB, coded layers and composite, a thumbnail
            d.thumbnailJpeg = Bytes(3000, 0x5A);
            d.layers = {layerAt(0, 0, 90, 120, {-1, 0, 1, 2}, Coding::Rle, 8, 3), layerAt(10, 20, 60, 100, {0, 1, 2}, Coding::Rle, 8, 9)};
            d.compositeCompression = 1;
            break;
        case 1:  // RGB, raw layers and composite, a filter-mask block
            d.layers = {layerAt(5, 5, 45, 85, {-1, 0, 1, 2}, Coding::Raw, 8, 17), layerAt(0, 0, 30, 30, {-1, 0, 1, 2}, Coding::Raw, 8, 21)};
            d.filterMask = true;
            break;
        case 2:  // 16-bit RGB, zip and zip-with-prediction layers
            d.depth = 16;
            d.layers = {layerAt(0, 0, 40, 60, {-1, 0, 1, 2}, Coding::Zip, 16, 29), layerAt(20, 20, 80, 110, {0, 1, 2}, Coding::ZipPredicted, 16, 33)};
            break;
        case 3:  // greyscale with transparency, coded
            d.channels = 2;
            d.colourMode = 1;
            d.thumbnailJpeg = Bytes(700, 0x33);
            d.layers = {layerAt(0, 0, 90, 120, {-1, 0}, Coding::Rle, 8, 41)};
            d.compositeCompression = 1;
            break;
        case 4:  // CMYK, a raw and a coded layer
            d.channels = 4;
            d.colourMode = 4;
            d.layers = {layerAt(0, 0, 50, 50, {-1, 0, 1, 2, 3}, Coding::Raw, 8, 47), layerAt(30, 30, 90, 120, {-1, 0, 1, 2, 3}, Coding::Rle, 8, 53)};
            d.compositeCompression = 1;
            break;
        default:  // 32-bit RGB, zip with prediction
            d.depth = 32;
            d.height = 40;
            d.width = 50;
            d.layers = {layerAt(0, 0, 40, 50, {-1, 0, 1, 2}, Coding::ZipPredicted, 32, 59)};
            break;
    }
    const int64_t rowBytes = int64_t(d.width) * d.depth / 8;
    d.composite = patternPlane(int64_t(d.channels) * d.height, rowBytes, uint8_t(61 + kind));
    return d;
}
constexpr int kGeneratedKinds = 6;

struct Source {
    std::string name;
    Bytes bytes;
};

// Fixed damage, the same on every run.
const char* const kDamages[] = {"intact",   "junk-layer-info", "cut-half",     "flipped",
                                "cut-third", "zero-4k",         "cut-near-end", "cut-in-header"};
constexpr size_t kDamageCount = sizeof kDamages / sizeof *kDamages;

Bytes damaged(const Source& source, size_t damage) {
    Bytes b = source.bytes;
    const std::string kind = kDamages[damage];
    if (kind == "junk-layer-info") {
        // The layer info length and layer count, past the header, the colour
        // mode data, the image resources and the section length.
        const size_t resources = 26 + 4 + big32(b, 26);
        const size_t section = resources + 4 + big32(b, resources);
        const size_t info = section + 4;
        const uint8_t junk[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x7F, 0xF1};
        for (size_t i = 0; i < 6 && info + i < b.size(); ++i) b[info + i] = junk[i];
    } else if (kind == "cut-half") {
        b.resize(b.size() / 2);
    } else if (kind == "cut-third") {
        b.resize(b.size() / 3);
    } else if (kind == "cut-in-header") {
        b.resize(20);  // refused: "invalid"
    } else if (kind == "cut-near-end") {
        b.resize(b.size() - std::min<size_t>(b.size() - 26, 1 + b.size() / 50));
    } else if (kind == "flipped") {
        uint64_t state = fnv1a(source.name);
        for (int i = 0; i < 24; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const size_t at = 26 + size_t(state >> 33) % (b.size() - 26);  // the header stays valid
            b[at] ^= uint8_t(1u << ((state >> 20) & 7));
        }
    } else if (kind == "zero-4k") {
        const size_t at = b.size() / 2;
        std::fill(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 4096)), 0);
    }
    return b;
}

std::vector<Source> sources(std::string& note) {
    std::vector<Source> out;
    const Repair checker;
    const fs::path real = BELVIX_REAL_FIXTURES;
    if (fs::is_directory(real)) {
        std::vector<fs::path> paths;
        for (const auto& entry : fs::directory_iterator(real))
            if (entry.is_regular_file() && checker.isFileValidAtPath(entry.path().string())) paths.push_back(entry.path());
        std::sort(paths.begin(), paths.end());
        for (const fs::path& p : paths) out.push_back({p.filename().string(), readFile(p)});
        note = std::to_string(out.size()) + " real documents from " + real.string();
    } else {
        note = "no real documents (" + real.string() + " is absent): the batch is made of the samples and generated documents";
    }
    for (const char* sample : {"damaged-sample.psd", "original-sample.psd"})
        out.push_back({sample, readFile(fs::path(BELVIX_SAMPLES_DIR) / sample)});
    for (int kind = 0; kind < kGeneratedKinds; ++kind)
        out.push_back({"generated-" + std::to_string(kind) + ".psd", build(generated(kind)).bytes});
    return out;
}

size_t batchSize() {
    const char* count = std::getenv("BELVIX_BATCH_DOCUMENTS");
    return count && std::atoi(count) > 0 ? size_t(std::atoi(count)) : 200;
}

// --- comparing what the runs left -------------------------------------------

// name -> (size, hash) of every file under `folder`, by path relative to it.
std::map<std::string, std::pair<size_t, uint64_t>> tree(const fs::path& folder) {
    std::map<std::string, std::pair<size_t, uint64_t>> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), folder).string();
        if (it->is_directory()) {
            out[relative + "/"] = {0, 0};
        } else {
            const Bytes bytes = readFile(it->path());
            out[relative] = {bytes.size(), hashOf(bytes)};
        }
    }
    return out;
}

std::vector<std::string> messageLines(const std::string& err) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        if (line.rfind("belvix-repair: ", 0) == 0) out.push_back(line);
        start = end + 1;
    }
    return out;
}

// A result line with its paths made relative to the -o folder.
std::string normalised(const JsonValue& line, const std::string& outputParent) {
    const auto relative = [&](const std::string& path) {
        return path.rfind(outputParent + "/", 0) == 0 ? "<out>/" + path.substr(outputParent.size() + 1) : "<elsewhere>" + path;
    };
    std::string text = "document=" + line["document"].string + " outcome=" + line["outcome"].string +
                       " total=" + line["totalFilesSize"].numberText;
    text += " output=" + (line["output"].isNull() ? std::string("null") : relative(line["output"].string));
    for (const JsonValue& f : line["files"].array)
        text += "\n  " + f["fileNumber"].string + " " + f["fileName"].string + " " + f["fileSize"].string + " " +
                relative(f["filePath"].string);
    return text;
}

TEST(Batch, ManyDocumentsAtOnceSaveWhatOneAtATimeSaves) {
    TempFolder root;  // everything the test makes, removed at the end
    const fs::path docs = fs::path(root.path()) / "documents";
    const fs::path together = fs::path(root.path()) / "together";
    const fs::path alone = fs::path(root.path()) / "alone";
    const fs::path tmp = fs::path(root.path()) / "tmp";
    for (const fs::path& p : {docs, together, alone, tmp}) fs::create_directories(p);

    const auto started = std::chrono::steady_clock::now();
    const auto since = [&started] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    std::string note;
    const std::vector<Source> from = sources(note);
    const size_t count = batchSize();
    std::printf("batch of %zu documents: %s\n", count, note.c_str());
    std::vector<std::string> documents;
    for (size_t i = 0; i < count; ++i) {
        const Source& source = from[i % from.size()];
        const size_t damage = (i / from.size() + i % from.size()) % kDamageCount;  // each source its own mix
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "%03zu-", i);
        const fs::path path = docs / (prefix + std::string(kDamages[damage]) + "-" + source.name);
        writeFile(path, damaged(source, damage));
        documents.push_back(path.string());
    }

    std::printf("documents written at %.1f s\n", since());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<std::string> env = {"TMPDIR=" + tmp.string()};
    std::vector<std::string> argv = {BELVIX_REPAIR_BINARY, "--json", "-j", std::to_string(cores), "-o", together.string()};
    argv.insert(argv.end(), documents.begin(), documents.end());
    const SpawnResult batch = spawnAndWait(argv, env, kDeadlineSeconds);
    ASSERT_FALSE(batch.timedOut) << describe(batch);
    ASSERT_EQ(batch.signal, 0) << describe(batch);
    std::printf("-j %u: %.1f s\n", cores, batch.seconds);

    std::vector<SpawnResult> single;
    double singleSeconds = 0;
    int worst = 0;
    for (const std::string& document : documents) {
        single.push_back(spawnAndWait({BELVIX_REPAIR_BINARY, "--json", "-o", alone.string(), document}, env, kDeadlineSeconds));
        const SpawnResult& r = single.back();
        ASSERT_FALSE(r.timedOut) << document << ": " << describe(r);
        ASSERT_EQ(r.signal, 0) << document << ": " << describe(r);
        ASSERT_NE(r.exitCode, 127) << describe(r);
        singleSeconds += r.seconds;
        worst = std::max(worst, r.exitCode);
    }
    std::printf("one process per document: %.1f s\n", singleSeconds);

    // The status: the highest of the documents'.
    EXPECT_EQ(batch.exitCode, worst) << describe(batch);

    // One line per document, in the order given, each saying what the run
    // of that document alone says.
    const std::vector<JsonValue> lines = jsonLines(batch.out);
    ASSERT_EQ(lines.size(), documents.size());
    std::vector<std::string> aloneMessages;
    std::map<std::string, int> outcomes;
    for (size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(documents[i]);
        const std::vector<JsonValue> mine = jsonLines(single[i].out);
        ASSERT_EQ(mine.size(), 1u) << single[i].out;
        EXPECT_EQ(lines[i]["document"].string, documents[i]);
        EXPECT_EQ(normalised(lines[i], together.string()), normalised(mine[0], alone.string()));
        ++outcomes[mine[0]["outcome"].string];
        for (const std::string& m : messageLines(single[i].err)) aloneMessages.push_back(m);
    }
    EXPECT_EQ(messageLines(batch.err), aloneMessages);

    // The same folders, the same files in them, the same bytes.
    const auto batchTree = tree(together), aloneTree = tree(alone);
    std::printf("folders compared at %.1f s\n", since());
    EXPECT_EQ(batchTree.size(), aloneTree.size());
    for (const auto& [name, file] : aloneTree) {
        auto it = batchTree.find(name);
        if (it == batchTree.end()) {
            ADD_FAILURE() << "missing from the -j " << cores << " output: " << name;
        } else {
            EXPECT_EQ(it->second, file) << "differs: " << name << " (size " << it->second.first << " vs " << file.first << ")";
        }
    }
    for (const auto& [name, file] : batchTree)
        if (!aloneTree.count(name)) ADD_FAILURE() << "only in the -j " << cores << " output: " << name;
    EXPECT_TRUE(fs::is_empty(tmp)) << "work folders left behind";

    std::string tally;
    for (const auto& [outcome, n] : outcomes) tally += " " + outcome + " " + std::to_string(n);
    std::printf("outcomes:%s; %zu files and folders saved\n", tally.c_str(), aloneTree.size());
    // A batch that says nothing (every document refused, say) would compare
    // equal without proving anything.
    EXPECT_GT(outcomes["complete"], int(count / 2));
    fs::remove_all(root.path());
    std::printf("removed at %.1f s\n", since());
}

}  // namespace
}  // namespace belvix::testing
