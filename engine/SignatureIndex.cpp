#include "engine/SignatureIndex.h"

#include <algorithm>
#include <cstring>

#include "engine/Signatures.h"

namespace belvix {

void SignatureIndex::clear() { *this = SignatureIndex(); }

void SignatureIndex::build(const ReadHandle& input, int64_t fileSize) {
    clear();
    built_ = true;
    completeUntil_ = INT64_MAX;
    constexpr int64_t kPattern = 8;  // "8BIM" and a key; "8BPS" and a version need 6
    int64_t s = kFirstPosition;
    while (s < fileSize) {
        int64_t got = 0;
        const uint8_t* bytes = input.view(s, ReadHandle::kMaxView, got, kPattern);
        if (got < 6) break;
        // Positions whose pattern may run past this view are looked at again
        // from the next one, unless the file ends here.
        const bool last = s + got >= fileSize || got < kPattern;
        const int64_t limit = last ? got : got - (kPattern - 1);
        for (int64_t i = 0; i < limit;) {
            const void* hit = std::memchr(bytes + i, '8', static_cast<size_t>(limit - i));
            if (hit == nullptr) break;
            i = static_cast<const uint8_t*>(hit) - bytes;
            const uint8_t* p = bytes + i;
            const int64_t at = s + i;
            if (i + kPattern <= got && psd::hasSignature(p, psd::kBlockSignature)) {
                if (firstFilterMask_ < 0 && signatures::isFilterMaskKey(p + 4)) firstFilterMask_ = at;
                if (signatures::isBlendModeKey(p + 4) && completeUntil_ == INT64_MAX) {
                    if (recordSignatures_.size() < kMaxRecordSignatures) recordSignatures_.push_back(at);
                    else completeUntil_ = at;
                }
            } else if (i + 6 <= got && firstEmbeddedDocument_ < 0 && at > kFirstPosition &&
                       psd::hasSignature(p, psd::kDocumentSignature) && signatures::isDocumentVersion(p + 4)) {
                firstEmbeddedDocument_ = at;
            }
            ++i;
        }
        if (last) break;
        s += limit;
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
