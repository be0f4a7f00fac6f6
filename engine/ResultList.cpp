// The result list: one record per distinct result file, composite first.
#include "engine/Repair.h"

#include <algorithm>

namespace belvix {

std::vector<FileRecord> Repair::listImages() {
    flushOutput();  // sizes are read from the files
    int32_t number = 1;
    totalFilesSize = 0;
    std::vector<FileRecord> list;
    std::vector<std::string> listed;

    auto add = [&](const std::string& path, const char* kind) {
        const uint64_t size = static_cast<uint64_t>(files::size(path));
        FileRecord record{std::to_string(number), paths::deletingExtension(paths::lastComponent(path)),
                          std::to_string(size >> 10), path, kind, {}};
        if (const auto found = resultDetails.find(path); found != resultDetails.end()) {
            record.kind = found->second.kind;
            record.layerName = found->second.layerName;
        }
        list.push_back(std::move(record));
        ++number;
        listed.push_back(path);
        totalFilesSize += size;
    };

    // The composite first, then the rebuilt layered document.
    if (!mainFileArray.empty()) add(mainFileArray.front(), "composite");
    if (!layeredDocumentPath.empty() &&
        std::find(listed.begin(), listed.end(), layeredDocumentPath) == listed.end())
        add(layeredDocumentPath, "layered");
    for (const std::string& path : mutableStringArray)
        if (std::find(listed.begin(), listed.end(), path) == listed.end()) add(path, "");
    return list;
}

}  // namespace belvix
