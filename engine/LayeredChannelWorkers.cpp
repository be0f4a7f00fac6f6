// The channel data of the rebuilt layered document on the run's threads: their
// plans (each channel checked, or coded to be measured) and their bytes. Every
// channel's length is planned before the first byte is written, so each one's
// place in the file is known: workers take the channels in order and write
// each at its place, with their own input handle and file handle; a channel
// that goes in as stored is copied by the kernel. The bytes are those the
// guarded loop writes.
//
// Their writes are not asked about one by one: the workers (one, on the
// run's thread, when the run has one) start only while the volume has more
// free than twice the channel data plus the run's margin, as the layer
// stage's workers do; otherwise, and should a channel not come out at its
// planned length (the input changed meanwhile), the guarded loop writes
// them.
#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "engine/LayeredDocument.h"
#include "engine/PlacedChannelIo.h"
#include "engine/Repair.h"

namespace belvix {

bool LayeredDocumentWriter::planChannelsOnWorkers(const FormatWidths& target) {
    std::vector<std::pair<LayerPlan*, size_t>> jobs;
    for (LayerPlan& p : layers_)
        for (size_t i = 0; i < p.channels.size(); ++i) jobs.emplace_back(&p, i);
    const unsigned threads = std::min<unsigned>(repair_.threads(), static_cast<unsigned>(jobs.size()));
    if (threads <= 1) return false;
    std::atomic<size_t> next{0};
    std::vector<ReadHandle> inputs;
    for (unsigned t = 0; t < threads; ++t) inputs.push_back(repair_.fileHandle.duplicate());
    std::atomic<unsigned> nextInput{0};
    const auto work = [&] {
        const ReadHandle input = std::move(inputs[nextInput++]);
        const LayeredChannelCoder coder(input, repair_.fileSize, source_, target);
        for (size_t k = next++; k < jobs.size(); k = next++) {
            LayerPlan& plan = *jobs[k].first;
            const size_t i = jobs[k].second;
            plan.channels[i] = coder.plan(plan.layer->channels[i], plan.shapes[i]);  // each slot by one worker
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    return true;
}

bool LayeredDocumentWriter::writeChannelsOnWorkers(const FormatWidths& target, const std::string& path,
                                                   AppendHandle& handle, ChannelWriter& out) {
    struct Job {
        const LayerPlan* layer;
        size_t channel;
        int64_t offset;  // from the first channel's start
    };
    std::vector<Job> jobs;
    int64_t total = 0;
    for (const LayerPlan& p : layers_) {
        for (size_t i = 0; i < p.channels.size(); ++i) {
            jobs.push_back({&p, i, total});
            total += p.channels[i].length;
        }
    }
    const unsigned threads = std::min<unsigned>(repair_.threads(), static_cast<unsigned>(jobs.size()));
    if (threads == 0 || repair_.aborted()) return false;
    out.flush();  // the records, through the guard
    if (repair_.aborted()) return false;
    const uint64_t needed = 2 * static_cast<uint64_t>(total) + repair_.parallelMargin_;
    if (static_cast<uint64_t>(total) > UINT64_MAX / 4 || repair_.queryFreeSpace() <= needed) return false;

    const int64_t base = handle.size();
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<ReadHandle> inputs;
    for (unsigned t = 0; t < threads; ++t) inputs.push_back(repair_.fileHandle.duplicate());
    std::atomic<unsigned> nextInput{0};
    const auto work = [&] {
        PlacedChannelIo io(std::move(inputs[nextInput++]), repair_.fileSize, psd::widthsFor(source_.version), path);
        const LayeredChannelCoder coder(io.input(), repair_.fileSize, source_, target);
        AppendHandle unused;
        for (size_t k = next++; k < jobs.size() && !failed.load(); k = next++) {
            const Job& job = jobs[k];
            const ChannelPlan& plan = job.layer->channels[job.channel];
            io.placeAt(base + job.offset);
            const SalvagedChannel& channel = job.layer->layer->channels[job.channel];
            if (plan.kind == ChannelPlan::Kind::Stored && plan.length == channel.stored.length) {
                io.copyFrom(channel.stored.offset, channel.stored.length);  // the stored bytes as they stand
            } else {
                ChannelWriter writer(io, unused);
                coder.write(channel, job.layer->shapes[job.channel], plan, writer);
            }
            if (io.aborted() || io.written() != plan.length) failed = true;
        }
    };
    if (threads == 1) {
        work();  // on the run's thread
    } else {
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
        for (std::thread& worker : workers) worker.join();
    }

    if (failed.load() || handle.size() != base + total) {
        (void)handle.truncate(base);  // the loop on one thread writes them again
        return false;
    }
    return true;
}

}  // namespace belvix
