#include "fuzz/Harness.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <variant>

#include "engine/Repair.h"
#include "platform/Files.h"
#include "platform/Notifications.h"

namespace belvix::fuzz {

namespace fs = std::filesystem;

namespace {

uint64_t folderBytes(const fs::path& folder) {
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_regular_file(sec)) total += it->file_size(sec);
    }
    return total;
}

int64_t be32(const std::vector<uint8_t>& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return static_cast<int32_t>((uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
                                uint32_t(b[at + 3]));
}

// Open file descriptors of this process; -1 where /proc is not there.
long openDescriptors() {
    std::error_code ec;
    long n = 0;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return ec ? -1 : n;
}

bool isWithin(const fs::path& path, const fs::path& folder) {
    auto p = path.lexically_normal().string();
    auto f = folder.lexically_normal().string();
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

}  // namespace

Harness::Harness() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/belvix-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data())) root_ = buf.data();
}

Harness::~Harness() {
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

uint64_t Harness::outputBound(const std::vector<uint8_t>& bytes) {
    const uint64_t n = bytes.size();
    int64_t colourMode = be32(bytes, 26);
    if (colourMode < 0) colourMode = 0;
    const uint64_t leadIn = 48 + std::min<uint64_t>(uint64_t(colourMode), n);
    // Channel data (each input byte lands in at most one channel): 64-fold
    // expansion, three copies for a mask; the composite likewise; the
    // thumbnail and raw copies at most the input again.
    return 3 * 64 * n + 64 * n + 2 * n + (2 * 500 + 1) * leadIn + (1u << 20);
}

RunResult Harness::run(const std::vector<uint8_t>& bytes, const std::string& name, bool anyHeader) {
    RunResult result;
    if (root_.empty()) {
        result.problems.push_back("no scratch folder");
        return result;
    }
    const fs::path root(root_);
    const fs::path input = root / "in" / name;
    const fs::path workParent = root / "run";
    const fs::path work = workParent / "recovered";
    std::error_code ec;
    fs::remove_all(root / "in", ec);
    fs::remove_all(workParent, ec);
    fs::create_directories(root / "in");
    fs::create_directories(workParent);
    {
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    const long descriptorsBefore = openDescriptors();
    std::vector<FileRecord> listed;
    int completions = 0;
    {
        NotificationCenter center;
        Repair repair(center);
        result.headerAccepted = repair.isFileValidAtPath(input.string());
        if (!result.headerAccepted && !anyHeader) return result;

        result.bound = outputBound(bytes);
        // The disk the run sees ends at the bound: a run that would write more
        // is stopped by its own free-space guard instead of filling the disk.
        // The folder is measured every 64 queries; in between, the run can
        // write at most 64 chunks more.
        uint64_t queries = 0, used = 0;
        repair.setFreeSpaceQuery([&](const std::string& path) -> uint64_t {
            if (queries++ % 64 == 0) used = folderBytes(work);
            const uint64_t real = files::systemFreeSpace(path);
            const uint64_t left = used < result.bound ? result.bound - used : 0;
            return std::min(real, left);
        });

        center.addObserver(kRepairNotification, [&](const Payload& payload) {
            if (std::holds_alternative<AbortPayload>(payload)) {
                result.aborted = true;
            } else if (const auto* c = std::get_if<CompletionPayload>(&payload)) {
                ++completions;
                listed = c->files;
            } else if (const auto* p = std::get_if<ProgressPayload>(&payload)) {
                if (p->progress != p->progress) result.problems.push_back("progress reported as NaN");
            }
        });

        repair.repairFileAtPath_andSaveAtPath(input.string(), work.string());
    }

    // Every file the run opened is closed once the engine is gone: a fuzzer
    // runs millions of runs in one process.
    const long descriptorsAfter = openDescriptors();
    if (descriptorsBefore >= 0 && descriptorsAfter > descriptorsBefore) {
        result.problems.push_back(std::to_string(descriptorsAfter - descriptorsBefore) +
                                  " file descriptors left open after the run");
    }

    result.completed = completions == 1;
    result.files = listed.size();
    result.outputBytes = folderBytes(work);
    // A run over a header the test refuses may end without completion (a
    // document that does not begin with "8BPS" is not worked on), never
    // with two.
    if (completions > 1 || (completions == 0 && result.headerAccepted)) {
        result.problems.push_back("completion reported " + std::to_string(completions) + " times");
    }
    if (result.aborted) {
        result.problems.push_back("the run aborted: its output reached the bound of " + std::to_string(result.bound) +
                                  " bytes (or the disk is full)");
    }
    if (result.outputBytes > result.bound) {
        result.problems.push_back("output " + std::to_string(result.outputBytes) + " bytes exceeds the bound " +
                                  std::to_string(result.bound));
    }

    // Nothing may be written outside the work folder: next to it, into the
    // input folder or into the current folder.
    for (const auto& e : fs::directory_iterator(workParent, ec)) {
        if (e.path() != work) result.problems.push_back("written outside the work folder: " + e.path().string());
    }
    for (const auto& e : fs::directory_iterator(root / "in", ec)) {
        if (e.path() != input) result.problems.push_back("written into the input folder: " + e.path().string());
    }
    // Every listed file lies inside the work folder and exists (a run that
    // was not aborted wrote all it listed); no transient decode file is left.
    for (const auto& f : listed) {
        if (!isWithin(f.filePath, work)) result.problems.push_back("listed outside the work folder: " + f.filePath);
        else if (!result.aborted && !fs::exists(f.filePath, ec)) result.problems.push_back("listed but missing: " + f.filePath);
    }
    for (const auto& e : fs::directory_iterator(work, ec)) {
        if (e.path().filename().string().rfind("decode_", 0) == 0) {
            result.problems.push_back("transient decode file left behind: " + e.path().string());
        }
    }
    return result;
}

}  // namespace belvix::fuzz
