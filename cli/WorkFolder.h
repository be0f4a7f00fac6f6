// A private work folder for one run: a fresh folder of mode 0700 under the
// temporary directory ($TMPDIR, else /tmp), removed with everything in it
// when the object goes.
//
// The engine empties and re-creates the folder it is given, with ordinary
// permissions, so it is given a folder one level down: the 0700 folder around
// it is what keeps the salvaged files private, and its name is never free for
// someone else to take in between.
#pragma once

#include <string>

namespace belvix::cli {

class WorkFolder {
public:
    WorkFolder();  // check created() afterwards
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool created() const { return !privateFolder_.empty(); }
    // The folder to hand to the engine (inside the private one).
    std::string enginePath() const;
    std::string privatePath() const { return privateFolder_; }

private:
    std::string privateFolder_;
};

}  // namespace belvix::cli
