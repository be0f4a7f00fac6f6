// Finding layer records by their blend-mode signature: "8BIM" followed by
// one of the format's blend-mode keys. Every candidate must also pass the
// record check, so that the record table holds records, not noise.
#include "engine/Repair.h"

#include "engine/LayerRecord.h"
#include "engine/Signatures.h"

namespace belvix {

int64_t Repair::search_8BIMnorm(int64_t start, int64_t length) {
    return windowedScan(start, length, 4, signatures::isBlendModeKey, false, IndexedSignature::BlendMode);
}

int64_t Repair::embeddedDocumentOffset() {
    if (embeddedDocument_ >= 0) return embeddedDocument_;
    // A smart object embeds a whole document ("8BPS" and version 1 or 2);
    // the records inside it belong to that document, not to this one.
    int64_t at = -1;
    if (!aborted()) at = signatureIndex().firstEmbeddedDocument();
    const int64_t found = at >= 0 ? at : INT64_MAX;
    embeddedDocument_ = found;
    return found;
}

int16_t Repair::countAndFindOffsetOf8BIMnorm(int64_t start, int64_t length) {
    const int64_t embedded = embeddedDocumentOffset();
    LayerRecordReader reader(*this);
    LayerRecord record;
    int16_t count = 0;
    int64_t p = search_8BIMnorm(start, length);
    while (p != 0 && !aborted() && p < embedded && count < kRecordTableSize) {
        if (stopRequestedAfterPause()) break;
        if (reader.read(p, record, false)) offset8BIMnorm[count++] = p;
        p = search_8BIMnorm(p + psd::kSignatureSize + psd::kKeySize, length);
    }
    return count;
}

}  // namespace belvix
