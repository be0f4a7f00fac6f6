// The private work folder of one invocation: a hidden folder of mode 0700
// (see PrivateFolders.h) on the volume the salvaged files are saved to, so
// that saving them is a rename and a large salvage needs no room on some
// other, smaller disk. Each document is repaired in a sub-folder of its
// own. The folder goes, with everything in it, when the object goes.
#pragma once

#include <string>

namespace belvix::cli {

class WorkFolder {
public:
    explicit WorkFolder(const std::string& parent);  // check created() afterwards
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool created() const { return !path_.empty(); }
    int error() const { return error_; }  // errno of a failed creation
    const std::string& path() const { return path_; }
    // The folder to hand to the engine for document `index`; the engine
    // empties and creates it itself.
    std::string documentFolder(size_t index) const;

private:
    std::string path_;
    int error_ = 0;
};

}  // namespace belvix::cli
