#include "fuzz/Harness.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <variant>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/Repair.h"
#include "platform/Files.h"
#include "platform/Notifications.h"

namespace belvix::fuzz {

namespace fs = std::filesystem;

namespace {

// Bytes of the regular files in a folder and its subfolders. Asked at many
// of the engine's free-space queries, so read straight from the directory
// (no paths built).
uint64_t folderBytesAt(int dirFd) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    uint64_t total = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            total += uint64_t(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) total += folderBytesAt(sub);
        }
    }
    ::closedir(dir);
    return total;
}

uint64_t folderBytes(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : folderBytesAt(fd);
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
    // thumbnail and raw copies at most the input again. The rebuilt layered
    // document: the input's stored bytes once more, the salvaged planes
    // coded afresh and a composite, each of at most 64-fold and 1 MiB.
    const uint64_t layered = n + 2 * (64 * n + (1u << 20)) + leadIn;
    return 3 * 64 * n + 64 * n + 2 * n + (2 * 500 + 1) * leadIn + (1u << 20) + layered;
}

namespace {
uint64_t hashOf(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}
}  // namespace

unsigned Harness::threadsFor(const std::vector<uint8_t>& bytes) {
    return (hashOf(bytes) >> 40) % 4 == 1 ? 4 : 1;
}

uint64_t Harness::smallDiskFor(const std::vector<uint8_t>& bytes) {
    const uint64_t h = hashOf(bytes);
    if (bytes.empty() || h % 4 != 0) return 0;
    // Up to eight times the input, plus a few lead-ins: from refusing the
    // first write to refusing one deep in the composite.
    return 1 + (h >> 2) % (8 * uint64_t(bytes.size()) + 4096);
}

RunResult Harness::run(const std::vector<uint8_t>& bytes, const std::string& name, bool anyHeader,
                       uint64_t diskLimit) {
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
        // Several threads with no margin beyond twice what is still to
        // write: workers, channel data written ahead, and their giving up
        // on a filling disk.
        if (const unsigned threads = threadsFor(bytes); threads > 1) {
            repair.setThreads(threads);
            repair.setParallelMargin(0);
        }
        result.headerAccepted = repair.isFileValidAtPath(input.string());
        if (!result.headerAccepted && !anyHeader) return result;

        result.bound = outputBound(bytes);
        result.diskLimit = diskLimit;
        const uint64_t disk = diskLimit > 0 ? std::min(diskLimit, result.bound) : result.bound;
        // The disk the run sees ends at the bound (or at the small disk's
        // limit): a run that would write more is stopped by its own
        // free-space guard instead of filling the disk. On the small disk
        // the folder is measured at every query; otherwise every 64 (a
        // measurement costs more than most runs' writes), so that a run can
        // go past the bound by 64 queues of writes, which the check after
        // the run finds.
        uint64_t queries = 0, used = 0;
        repair.setFreeSpaceQuery([&](const std::string& path) -> uint64_t {
            if (diskLimit > 0 || queries++ % 64 == 0) used = folderBytes(work);
            const uint64_t real = files::systemFreeSpace(path);
            const uint64_t left = used < disk ? disk - used : 0;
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
    if (result.aborted && diskLimit == 0) {
        result.problems.push_back("the run aborted: its output reached the bound of " + std::to_string(result.bound) +
                                  " bytes (or the disk is full)");
    }
    if (result.outputBytes > result.bound) {
        result.problems.push_back("output " + std::to_string(result.outputBytes) + " bytes exceeds the bound " +
                                  std::to_string(result.bound));
    }
    // On the small disk every write was asked for: the folder never holds
    // as much as the disk.
    if (diskLimit > 0 && result.outputBytes >= diskLimit) {
        result.problems.push_back("output " + std::to_string(result.outputBytes) + " bytes fills the small disk of " +
                                  std::to_string(diskLimit) + " bytes: a write was not guarded");
    }

    // Nothing the run made for itself stays in the work folder.
    for (const auto& e : fs::directory_iterator(work, ec)) {
        if (e.path().filename().string().rfind('.', 0) == 0)
            result.problems.push_back("left in the work folder: " + e.path().string());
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
    // After an abort the front ends remove the whole work folder.
    for (const auto& e : fs::directory_iterator(work, ec)) {
        if (result.aborted) break;
        if (e.path().filename().string().rfind("decode_", 0) == 0) {
            result.problems.push_back("transient decode file left behind: " + e.path().string());
        }
    }
    return result;
}

}  // namespace belvix::fuzz
