/*
 * Stores a copy of each posted payload, then answers by variant index or with the first
 * completion.
 */
#include "Recorder.h"

Recorder::Recorder(belvix::NotificationCenter& center) {
    // The observer keeps this pointer, so the recorder must not move.
    center.addObserver(belvix::kRepairNotification, [this](const belvix::Payload& p) { posts.push_back(p); });
}
int Recorder::count(int kind) const {
    int n = 0;
    for (auto& p : posts) n += int(p.index()) == kind;
    return n;
}
const belvix::CompletionPayload* Recorder::completion() const {
    for (auto& p : posts)
        if (auto* c = std::get_if<belvix::CompletionPayload>(&p)) return c;
    return nullptr;
}
