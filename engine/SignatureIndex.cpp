#include "engine/SignatureIndex.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/Signatures.h"

namespace belvix {

void SignatureIndex::clear() { *this = SignatureIndex(); }

void SignatureIndex::build(const ReadHandle& input, int64_t fileSize) {
    clear();
    built_ = true;
    Piece piece;
    scan(input, kFirstPosition, fileSize, fileSize, piece);
    take({std::move(piece)});
}

void SignatureIndex::build(const ReadHandle& input, int64_t fileSize, unsigned threads, int64_t minPiece) {
    const int64_t span = std::max<int64_t>(0, fileSize - kFirstPosition);
    const int64_t count = std::clamp<int64_t>(span / std::max<int64_t>(minPiece, 1), 1, std::max(1u, threads));
    clear();
    built_ = true;
    // Pieces of the file scanned at once, each by its own handle; joined in
    // file order they are what one scan finds.
    std::vector<Piece> pieces(static_cast<size_t>(count));
    std::vector<std::thread> scanners;
    for (int64_t k = 0; k < count; ++k) {
        const int64_t from = kFirstPosition + span * k / count, to = kFirstPosition + span * (k + 1) / count;
        scanners.emplace_back([own = input.duplicate(), from, to, fileSize, &piece = pieces[static_cast<size_t>(k)]] {
            scan(own, from, to, fileSize, piece);
        });
    }
    for (std::thread& scanner : scanners) scanner.join();
    take(std::move(pieces));
}

void SignatureIndex::scan(const ReadHandle& input, int64_t from, int64_t to, int64_t fileSize, Piece& piece) {
    constexpr int64_t kPattern = 8;  // "8BIM" and a key; "8BPS" and a version need 6
    int64_t s = from;
    while (s < to) {
        int64_t got = 0;
        const uint8_t* bytes = input.view(s, ReadHandle::kMaxView, got, kPattern);
        if (got < 6) break;
        // Positions whose pattern may run past this view are looked at again
        // from the next one, unless the file ends here.
        const bool last = s + got >= fileSize || got < kPattern;
        const int64_t limit = std::min(last ? got : got - (kPattern - 1), to - s);  // positions of this piece only
        // Every signature needs 6 bytes: a position in the last byte of the
        // view starts none, and the pair test may read the byte after.
        const uint8_t* const pairEnd = bytes + std::min(limit, got - 1);
        for (const uint8_t* p = bytes; (p = findBytePair(p, pairEnd, '8', 'B')) != pairEnd; ++p) {
            const int64_t i = p - bytes;
            const int64_t at = s + i;
            if (i + kPattern <= got && psd::hasSignature(p, psd::kBlockSignature)) {
                if (piece.filterMask < 0 && signatures::isFilterMaskKey(p + 4)) piece.filterMask = at;
                // One more than the index holds: the first one past them.
                if (signatures::isBlendModeKey(p + 4) && piece.records.size() <= kMaxRecordSignatures)
                    piece.records.push_back(at);
            } else if (i + 6 <= got && piece.embeddedDocument < 0 && at > kFirstPosition &&
                       psd::hasSignature(p, psd::kDocumentSignature) && signatures::isDocumentVersion(p + 4)) {
                piece.embeddedDocument = at;
            }
        }
        if (last) break;
        s += limit;
    }
}

void SignatureIndex::take(std::vector<Piece> pieces) {
    completeUntil_ = INT64_MAX;
    for (const Piece& piece : pieces) {
        if (firstFilterMask_ < 0) firstFilterMask_ = piece.filterMask;
        if (firstEmbeddedDocument_ < 0) firstEmbeddedDocument_ = piece.embeddedDocument;
        for (int64_t at : piece.records) {
            if (completeUntil_ != INT64_MAX) break;
            if (recordSignatures_.size() < kMaxRecordSignatures) recordSignatures_.push_back(at);
            else completeUntil_ = at;
        }
    }
}

SignatureIndex::Answer SignatureIndex::firstRecordSignature(int64_t from, int64_t to, int64_t& at) const {
    at = from;
    if (!built_ || from < kFirstPosition) return Answer::Unknown;
    const auto next = std::lower_bound(recordSignatures_.begin(), recordSignatures_.end(), from);
    if (next == recordSignatures_.end()) {
        if (completeUntil_ == INT64_MAX) return Answer::None;
        at = std::max(from, completeUntil_);
        return Answer::Unknown;
    }
    at = *next;
    return at + 8 <= to ? Answer::Found : Answer::None;
}

}  // namespace belvix
