// One pass over a document that notes where the signatures of the layer
// stage lie: the first filter-mask block, the first embedded document and
// the layer records' blend signatures. The stage's searches each run over
// the whole file; answered from the index, the file is read once for all.
//
// The index answers exactly what a search of the file would: the lowest
// position at or after a start whose signature ends within a range. It
// holds at most kMaxRecordSignatures blend signatures (damaged files can be
// full of them); past the last one it holds, it answers "unknown" and the
// caller searches the file itself.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/PsdFormat.h"
#include "platform/Files.h"

namespace belvix {

class SignatureIndex {
public:
    static constexpr size_t kMaxRecordSignatures = 1 << 16;
    static constexpr int64_t kFirstPosition = psd::kHeaderSize;  // signatures are looked for after the header

    void clear();
    bool built() const { return built_; }
    // Reads [kFirstPosition, fileSize) of `input` once.
    void build(const ReadHandle& input, int64_t fileSize);
    // The same on up to `threads` threads, each reading a piece of at least
    // `minPiece` bytes through a duplicate of `input` of its own.
    static constexpr int64_t kMinPiece = 16 << 20;
    void build(const ReadHandle& input, int64_t fileSize, unsigned threads, int64_t minPiece = kMinPiece);

    // "8BIMFMsk" and "8BPS" 00 01/02 at the lowest position at or after
    // kFirstPosition (embedded documents: after it); -1 when none.
    int64_t firstFilterMask() const { return firstFilterMask_; }
    int64_t firstEmbeddedDocument() const { return firstEmbeddedDocument_; }

    enum class Answer { Found, None, Unknown };
    // The lowest blend signature at or after `from` whose 8 bytes end at or
    // before `to`: Found (at = its position), None, or Unknown (at = where
    // the file must be searched from: the index holds nothing there).
    Answer firstRecordSignature(int64_t from, int64_t to, int64_t& at) const;
    // Every blend signature before this position is held.
    int64_t completeUntil() const { return completeUntil_; }

private:
    // What a scan of positions [from, to) finds: the first of each, and the
    // blend signatures up to one more than the index holds.
    struct Piece {
        int64_t filterMask = -1;
        int64_t embeddedDocument = -1;
        std::vector<int64_t> records;
    };
    static void scan(const ReadHandle& input, int64_t from, int64_t to, int64_t fileSize, Piece& piece);
    // The pieces' findings, in file order.
    void take(std::vector<Piece> pieces);

    bool built_ = false;
    int64_t firstFilterMask_ = -1;
    int64_t firstEmbeddedDocument_ = -1;
    std::vector<int64_t> recordSignatures_;
    int64_t completeUntil_ = 0;
};

}  // namespace belvix
