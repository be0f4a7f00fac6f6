/*
 * Predicts the files a run leaves in its work folder when the free-space guard stops it at a given
 * piece. modelOf turns a document into an ordered list of steps through Builder, and play runs
 * that list against a ModelState, asking a callback before each guarded step it reaches. The first
 * refusal ends the ordinary steps; the finishing steps are then judged in a second pass.
 * refusedAt, onTmpfs and everyCut each hand play a callback of their own. Steps refer to each
 * other by index, so the order of the list matters.
 */
#include "WriteModel.h"

#include <algorithm>
#include <stdexcept>

#include "TmpfsSandbox.h"

namespace belvix::testing {

namespace {

WriteStep stepOf(WriteStep::Kind kind, const std::string& file, const std::string& to = "", const std::string& content = "",
                 int64_t bytes = 0) {
    WriteStep step;
    step.kind = kind;
    step.file = file;
    step.to = to;
    step.content = content;
    step.bytes = bytes;
    return step;
}

class Builder {
public:
    WriteModel model;

    void create(const std::string& file) { add(stepOf(WriteStep::Kind::Create, file, "", file)); }
    void leadIn(const std::string& file, const std::string& content, int64_t bytes) {
        WriteStep step = stepOf(WriteStep::Kind::Guarded, file, "", content, bytes);
        step.creates = true;
        add(step);
    }
    // A total of 2500 in pieces of 1024 gives 1024, 1024 and 452; a total of 0 adds no step.
    void pieces(const std::string& file, int64_t total, int64_t piece) {
        for (int64_t done = 0; done < total; done += piece) add(stepOf(WriteStep::Kind::Guarded, file, "", "", std::min(piece, total - done)));
    }
    void rename(const std::string& from, const std::string& to) { add(stepOf(WriteStep::Kind::Rename, from, to)); }
    void finishing(WriteStep step, size_t afterStep, bool onlyAborted = false) {
        step.finishing = true;
        step.afterStep = afterStep;
        step.onlyAborted = onlyAborted;
        add(step);
    }
    size_t next() const { return model.steps.size(); }

private:
    void add(const WriteStep& step) { model.steps.push_back(step); }
};

void apply(const WriteStep& step, ModelState& state) {
    switch (step.kind) {
        case WriteStep::Kind::Create: state.files[step.file] = {step.content, 0}; break;
        // A piece needs its file to exist already: at() throws if no earlier step created it under
        // its current name.
        case WriteStep::Kind::Guarded:
            if (step.creates) state.files[step.file] = {step.content, step.bytes};
            else state.files.at(step.file).size += step.bytes;
            break;
        case WriteStep::Kind::Rename:
            // Renaming an absent file does nothing, which the end of the decoding relies on when
            // its lead-in was refused. The entry keeps its content label under the new name.
            if (auto it = state.files.find(step.file); it != state.files.end()) {
                ModelFile file = it->second;
                state.files.erase(it);
                state.files[step.to] = file;
            }
            break;
        case WriteStep::Kind::Remove: state.files.erase(step.file); break;
    }
}

// A complete run carries out its finishing steps except those for aborted runs; an aborted one
// must have reached afterStep. Refused at step 7, a finishing step with afterStep 7 can run and
// one with 8 cannot.
bool finishes(const WriteStep& step, const ModelState& state) {
    if (!step.finishing || (step.onlyAborted && !state.aborted)) return false;
    return !state.aborted || state.refusedStep >= step.afterStep;
}

}  // namespace

ModelState WriteModel::play(const std::function<bool(const ModelState&, size_t)>& allows) const {
    ModelState state;
    for (size_t i = 0; i < steps.size() && !state.aborted; ++i) {
        const WriteStep& step = steps[i];
        if (step.finishing) continue;
        if (step.kind == WriteStep::Kind::Guarded && !allows(state, i)) {
            state.aborted = true;
            state.refusedStep = i;
            break;
        }
        apply(step, state);
    }
    for (const WriteStep& step : steps)
        if (finishes(step, state)) apply(step, state);
    return state;
}

ModelState WriteModel::refusedAt(size_t refused) const {
    return play([refused](const ModelState&, size_t i) { return i != refused; });
}

ModelState WriteModel::onTmpfs(uint64_t pages, uint64_t ballast) const {
    return play([&](const ModelState& state, size_t i) {
        const uint64_t used = ballast + pagesOf(state);
        const uint64_t free = used >= pages ? 0 : (pages - used) * kTmpfsPage;
        // The comparison is strict: with one page free, a piece of 4096 bytes is refused and one
        // of 4095 allowed.
        return free > static_cast<uint64_t>(steps[i].bytes);
    });
}

std::vector<ModelState> WriteModel::everyCut() const {
    std::vector<ModelState> cuts;
    const auto finish = [this](ModelState& state) {
        for (const WriteStep& step : steps)
            if (finishes(step, state)) apply(step, state);
    };
    // One pass yields every cut: the callback sees the state just before each guarded step,
    // finishes a copy as if that step were refused, and answers true so that play goes on.
    ModelState complete = play([&](const ModelState& state, size_t i) {
        ModelState cut = state;
        cut.aborted = true;
        cut.refusedStep = i;
        finish(cut);
        cuts.push_back(std::move(cut));
        return true;
    });
    cuts.push_back(std::move(complete));
    return cuts;
}

std::map<size_t, std::string> WriteModel::contentOfSteps() const {
    std::map<std::string, std::string> contentOf;
    std::map<size_t, std::string> out;
    for (size_t i = 0; i < steps.size(); ++i) {
        const WriteStep& s = steps[i];
        if (s.kind == WriteStep::Kind::Create || s.creates) contentOf[s.file] = s.content;
        // The label follows a file to its new name. Finishing renames are left out, as play runs
        // them after all the other steps.
        if (s.kind == WriteStep::Kind::Rename && !s.finishing) contentOf[s.to] = contentOf[s.file];
        if (s.kind == WriteStep::Kind::Guarded) out[i] = contentOf[s.file];
    }
    return out;
}

std::string WriteModel::describe(size_t step) const {
    if (step >= steps.size()) return "no step (the run completes)";
    const WriteStep& s = steps[step];
    return "step " + std::to_string(step) + ": " + (s.creates ? "lead-in of " : "piece of ") + std::to_string(s.bytes) +
           " bytes for \"" + s.file + "\"";
}

uint64_t pagesOf(const ModelState& state) {
    uint64_t pages = 0;
    // Rounds up per file: 0 bytes take no page, 1 and 4096 take one, 4097 take two.
    for (const auto& [name, file] : state.files) pages += (static_cast<uint64_t>(file.size) + kTmpfsPage - 1) / kTmpfsPage;
    return pages;
}

WriteModel modelOf(const Document& doc, const Built& built, const std::string& name,
                   int64_t layeredSize) {
    Builder b;
    const int64_t leadIn = 48 + static_cast<int64_t>(doc.colourModeData.size());

    if (!doc.thumbnailJpeg.empty()) {
        const std::string thumbnail = name + "_thumbnail.jpg";
        b.create(thumbnail);
        b.pieces(thumbnail, static_cast<int64_t>(doc.thumbnailJpeg.size()), 1024);
    }

    for (size_t i = 0; i < doc.layers.size(); ++i) {
        const Layer& layer = doc.layers[i];
        struct Target {
            std::string first, raw;
            std::string current = first;
            bool rawData = false;
        };
        const std::string n = std::to_string(i);
        Target colour{"layer" + n + "_image.psd", "layer" + n + "_image .psd"};
        Target mask{"mask" + n + "_image.psd", "mask" + n + "_image .psd"};
        bool hasMask = false;
        // A first look at all channels, because the lead-in needs the final name as its label, and
        // a single raw channel is enough to move the document to its raw name.
        for (const Channel& c : layer.channels) {
            if (c.coding == Coding::Zip || c.coding == Coding::ZipPredicted)
                throw std::logic_error("the write model knows raw and run-length channels only");
            Target& t = c.id >= 0 ? colour : mask;
            t.rawData = t.rawData || c.coding == Coding::Raw;
            hasMask = hasMask || c.id < 0;
        }

        b.leadIn(colour.first, colour.rawData ? colour.raw : colour.first, leadIn);
        if (hasMask) b.leadIn(mask.first, mask.rawData ? mask.raw : mask.first, leadIn);
        // A mask document holds each plane once per colour channel, a coded
        // one at least thrice.
        const int colours = std::max<int>(
            1, int(std::count_if(layer.channels.begin(), layer.channels.end(), [](const Channel& c) { return c.id >= 0; })));
        for (const Channel& c : layer.channels) {
            Target& t = c.id >= 0 ? colour : mask;
            const int64_t plane = c.rows * c.rowBytes;
            if (c.coding == Coding::Raw) {
                if (t.current != t.raw) {
                    b.rename(t.current, t.raw);
                    t.current = t.raw;
                }
                // With two colour channels, a raw mask plane of 1500 bytes gives 1024, 476, 1024
                // and 476, each copy with its own tail.
                for (int copy = 0; copy < (c.id < 0 ? colours : 1); ++copy) b.pieces(t.current, plane, 1024);
            } else {
                // The copies form one run with a single tail: with two colour channels, a mask
                // plane of 1500 bytes becomes 4500 and is cut into 4096 and 404.
                b.pieces(t.current, plane * (c.id < 0 ? std::max(3, colours) : 1), 4096);
            }
        }
    }

    const std::string composite = name + "_repaired.psd";
    const int64_t dataStart = static_cast<int64_t>(built.imageDataOffset) + 2;
    const int64_t end = static_cast<int64_t>(built.bytes.size());
    if (doc.compositeCompression == 0) {
        b.leadIn(composite, composite, leadIn);
        b.pieces(composite, end - dataStart, 4096);
    } else {
        // The coded rows follow a table of two-byte row lengths: 3 channels of 100 rows take 600
        // bytes.
        const int64_t codedStart = dataStart + 2 * int64_t(doc.channels) * doc.height;
        b.leadIn(composite, kCodedComposite, leadIn);
        b.pieces(composite, end - codedStart, 4096);
        const std::string decoded = "decode_" + composite;
        const size_t decoding = b.next();
        b.leadIn(decoded, composite, leadIn);
        b.pieces(decoded, static_cast<int64_t>(doc.composite.size()), 4096);
        // A refusal of the decoding's own lead-in already counts as reaching it: the coded copy is
        // removed and the rename finds nothing, so no composite remains. The removal has to stand
        // first, or it would delete the renamed result.
        b.finishing(stepOf(WriteStep::Kind::Remove, composite), decoding);
        b.finishing(stepOf(WriteStep::Kind::Rename, decoded, composite), decoding);
    }

    if (layeredSize > 0) {
        const std::string layered = name + "_layered.psd";
        const size_t header = b.next();
        b.leadIn(layered, layered, 26);
        b.pieces(layered, layeredSize - 26, 4096);
        b.finishing(stepOf(WriteStep::Kind::Remove, layered), header, true);
    }
    return b.model;
}

}  // namespace belvix::testing
