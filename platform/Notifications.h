// The engine's notification and a synchronous notification centre: post()
// calls every observer of the name on the posting thread, in the order they
// registered, before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace belvix {

// One salvaged file as the result list shows it; every value is text.
struct FileRecord {
    std::string fileNumber;  // position in the list, from "1"
    std::string fileName;    // last path component without its extension
    std::string fileSize;    // size in KiB, truncated
    std::string filePath;    // full path as recorded by the stage that wrote it
    // "composite", "thumbnail", "layered", "layer" or "mask"
    std::string kind;
    // The name of the layer a layer or mask file holds ("" for others, and
    // for a layer that had none).
    std::string layerName;
    bool operator==(const FileRecord&) const = default;
};

// "status" + "progress"
struct ProgressPayload {
    std::string status;
    double progress = 0;
};
// "unrepair" (the empty string)
struct AbortPayload {
    std::string unrepair;
};
// "complete" + "Files" + "totalFilesSize"
struct CompletionPayload {
    std::string complete;
    std::vector<FileRecord> files;
    uint64_t totalFilesSize = 0;
};

using Payload = std::variant<ProgressPayload, AbortPayload, CompletionPayload>;

inline constexpr const char* kRepairNotification = "notif";

class NotificationCenter {
public:
    using Observer = std::function<void(const Payload&)>;
    using Token = uint64_t;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    Token addObserver(const std::string& name, Observer observer);
    void removeObserver(Token token);
    void post(const std::string& name, const Payload& payload);

private:
    struct Entry {
        Token token;
        std::string name;
        Observer observer;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    Token next_ = 1;
};

}  // namespace belvix
