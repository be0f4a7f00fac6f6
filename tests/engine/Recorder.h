// Everything a run posts, in order, for the engine tests to check.
#pragma once

#include <vector>

#include "engine/Repair.h"

struct Recorder {
    explicit Recorder(belvix::NotificationCenter& center);
    std::vector<belvix::Payload> posts;
    int count(int kind) const;  // 0 progress, 1 abort, 2 completion
    const belvix::CompletionPayload* completion() const;
};
