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

    auto add = [&](const std::string& path) {
        const uint64_t size = static_cast<uint64_t>(files::size(path));
        list.push_back({std::to_string(number), paths::deletingExtension(paths::lastComponent(path)),
                        std::to_string(size >> 10), path});
        ++number;
        listed.push_back(path);
        totalFilesSize += size;
    };

    if (!mainFileArray.empty()) add(mainFileArray.front());
    for (const std::string& path : mutableStringArray)
        if (std::find(listed.begin(), listed.end(), path) == listed.end()) add(path);
    return list;
}

}  // namespace belvix
