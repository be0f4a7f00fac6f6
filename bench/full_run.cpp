// A full repair run over large synthetic documents: throughput (the input's
// bytes per second) and the process's peak resident set size, which must stay
// small whatever the document's size, since the engine holds at most a few
// windows and chunks of it at a time.
//
// The documents are written once into a scratch folder, row by row, so that
// writing them does not raise the peak either:
//   rle_composite    6144 x 3600 RGB, PackBits coded composite (~66 MB decoded)
//   raw_composite    the same picture uncompressed (~66 MB)
//   many_layers      400 RGBA layers of 256 x 256, PackBits coded, and a small
//                    composite (~105 MB of layer channels decoded)
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/psd_writer.h"
#include "engine/Repair.h"
#include "platform/Log.h"
#include "platform/Notifications.h"

namespace fs = std::filesystem;

namespace {

using belvix::bench::Bytes;
using belvix::bench::be16;
using belvix::bench::be32;
using belvix::bench::packBits;

// A picture with flat bands (long runs) on the left and grain (literals) on
// the right, so that both kinds of run are decoded.
void pictureRow(uint32_t y, uint32_t channel, uint32_t width, Bytes& row) {
    row.resize(width);
    uint32_t state = (y + 1) * 2654435761u ^ (channel + 1) * 40503u;
    for (uint32_t x = 0; x < width; ++x) {
        if (x < width / 2) {
            row[x] = uint8_t((y / 16) * 9 + channel * 70 + (x / 64) * 5);
        } else {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            row[x] = uint8_t(((x + y) & 0xFF) ^ (state & 0x1F));
        }
    }
}

struct LayerPlan {
    uint32_t count = 0;
    uint32_t size = 0;  // square layers
};

// Writes the document; composite coded with PackBits when `rle`.
void writeDocument(const fs::path& path, uint32_t width, uint32_t height, bool rle, LayerPlan layers) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto put = [&](const Bytes& b) { out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size())); };

    Bytes head;
    belvix::bench::fileHeader(head, width, height);
    be32(head, 0);  // colour mode data
    be32(head, 0);  // image resources
    put(head);

    // The records need every channel's length before the channel data, so
    // the layers are coded twice: once for the lengths, once to write them
    // out, one channel at a time.
    Bytes row;
    const uint32_t s = layers.size;
    auto codeChannel = [&](uint32_t l, int16_t id, Bytes& counts, Bytes& coded) {
        counts.clear();
        coded.clear();
        for (uint32_t y = 0; y < s; ++y) {
            pictureRow(y + l, uint32_t(id + 1), s, row);
            Bytes r = packBits(row.data(), row.size());
            be16(counts, uint32_t(r.size()));
            coded.insert(coded.end(), r.begin(), r.end());
        }
    };
    const int16_t ids[] = {-1, 0, 1, 2};
    Bytes records, counts, coded;
    uint64_t channelBytes = 0;
    for (uint32_t l = 0; l < layers.count; ++l) {
        const uint32_t top = (l * 37) % (height > s ? height - s : 1), left = (l * 53) % (width > s ? width - s : 1);
        be32(records, top);
        be32(records, left);
        be32(records, top + s);
        be32(records, left + s);
        be16(records, 4);
        for (int16_t id : ids) {
            codeChannel(l, id, counts, coded);
            be16(records, uint16_t(id));
            be32(records, uint32_t(2 + counts.size() + coded.size()));
            channelBytes += 2 + counts.size() + coded.size();
        }
        const char sig[] = {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm'};
        records.insert(records.end(), sig, sig + 8);
        records.push_back(255);
        records.push_back(0);
        records.push_back(8);
        records.push_back(0);
        be32(records, 12);  // extra data: no mask, no blending ranges, name
        be32(records, 0);
        be32(records, 0);
        records.insert(records.end(), {3, 'L', 'y', 'r'});
    }
    uint64_t infoBytes = layers.count ? 2 + records.size() + channelBytes : 0;
    const bool pad = infoBytes % 2;
    infoBytes += pad;
    Bytes lengths;
    be32(lengths, uint32_t(4 + infoBytes + 4));  // layer and mask section
    be32(lengths, uint32_t(infoBytes));          // layer info
    put(lengths);
    if (layers.count) {
        Bytes count;
        be16(count, layers.count);
        put(count);
        put(records);
        for (uint32_t l = 0; l < layers.count; ++l) {
            for (int16_t id : ids) {
                codeChannel(l, id, counts, coded);
                Bytes compression;
                be16(compression, 1);
                put(compression);
                put(counts);
                put(coded);
            }
        }
        if (pad) put(Bytes(1, 0));
    }
    put(Bytes(4, 0));  // global layer mask info

    Bytes compression;
    be16(compression, rle ? 1 : 0);
    put(compression);
    if (!rle) {
        for (uint32_t c = 0; c < 3; ++c) {
            for (uint32_t y = 0; y < height; ++y) {
                pictureRow(y, c, width, row);
                put(row);
            }
        }
        return;
    }
    // Row byte counts first: reserve the table, write the rows, fill it in.
    const std::streamoff table = out.tellp();
    Bytes rowCounts(size_t(height) * 3 * 2, 0);
    put(rowCounts);
    rowCounts.clear();
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t y = 0; y < height; ++y) {
            pictureRow(y, c, width, row);
            Bytes r = packBits(row.data(), row.size());
            be16(rowCounts, uint32_t(r.size()));
            put(r);
        }
    }
    out.seekp(table);
    put(rowCounts);
}

long peakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Scratch {
    fs::path root;
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/belvix-bench-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) root = buf.data();
    }
    ~Scratch() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

const fs::path& document(const std::string& name) {
    static std::vector<std::pair<std::string, fs::path>> made;
    for (const auto& [n, p] : made) {
        if (n == name) return p;
    }
    fs::path p = scratch().root / (name + ".psd");
    if (name == "rle_composite") writeDocument(p, 6144, 3600, true, {});
    else if (name == "raw_composite") writeDocument(p, 6144, 3600, false, {});
    else writeDocument(p, 512, 512, true, {400, 256});
    made.emplace_back(name, p);
    return made.back().second;
}

void fullRun(benchmark::State& state, const std::string& name) {
    belvix::setLogEnabled(false);
    const fs::path& doc = document(name);
    const uint64_t inputBytes = fs::file_size(doc);
    const long rssBefore = peakRssKiB();
    uint64_t outputBytes = 0;
    size_t files = 0;
    for (auto _ : state) {
        const fs::path work = scratch().root / "work" / "recovered";
        belvix::NotificationCenter center;
        belvix::Repair repair(center);
        center.addObserver(belvix::kRepairNotification, [&](const belvix::Payload& p) {
            if (const auto* c = std::get_if<belvix::CompletionPayload>(&p)) files = c->files.size();
        });
        fs::create_directories(work.parent_path());
        repair.repairFileAtPath_andSaveAtPath(doc.string(), work.string());
        state.PauseTiming();
        outputBytes = 0;
        for (const auto& e : fs::directory_iterator(work)) outputBytes += e.file_size();
        fs::remove_all(work.parent_path());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(inputBytes));
    state.counters["input_MB"] = double(inputBytes) / 1e6;
    state.counters["output_MB"] = double(outputBytes) / 1e6;
    state.counters["files"] = double(files);
    state.counters["peak_rss_MiB"] = double(peakRssKiB()) / 1024.0;
    state.counters["rss_growth_MiB"] = double(peakRssKiB() - rssBefore) / 1024.0;
}

}  // namespace

BENCHMARK_CAPTURE(fullRun, rle_composite, std::string("rle_composite"))
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(fullRun, raw_composite, std::string("raw_composite"))
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(fullRun, many_layers, std::string("many_layers"))
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
