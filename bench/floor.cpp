// belvix-floor: the least any salvage of a document has to do, as the floor
// bench/compare.sh sets a repair against. It reads the document once and
// writes new files of exactly the sizes a repair salvaged from it, with
// 1 MiB calls from page-aligned buffers, and does nothing else: no scan, no
// decoding, no checks.
//
//   belvix-floor [--threads N] [--largest-only] DOCUMENT REFERENCE_DIR OUTPUT_DIR
//
// REFERENCE_DIR holds the files a repair of DOCUMENT salvaged (only their
// sizes are used); OUTPUT_DIR (it must exist) receives one file of the same
// size for each. With N threads (default 1) each thread writes whole files,
// the largest first, and the document's 1 MiB pieces are shared out among
// the writes as they come, so that it is still read exactly once.
//
// With --largest-only just the largest file is written, on one thread, and
// the document is not read: how long the volume takes to take that one file.
// A file takes one writer at a time here (more threads, copy_file_range and
// writes through a mapping were no faster), so no run that salvages it can
// end sooner, however many threads it has.
//
// Prints the bytes read and written.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kCall = 1 << 20;  // bytes per read and per write call

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "belvix-floor: %s\n", what.c_str());
    std::exit(1);
}

struct Output {
    std::string name;
    uint64_t size = 0;
};

// One call's bytes, starting on a page. A buffer from plain new of this
// size starts 16 bytes past a page (the allocator's header), and the
// kernel's copies to and from such a buffer took a third longer here: the
// floor would have been set too high.
class CallBuffer {
public:
    CallBuffer() : bytes_(static_cast<uint8_t*>(std::aligned_alloc(kPage, kCall))) {
        if (!bytes_) fail("out of memory");
        std::memset(bytes_, 0x5A, kCall);
    }
    ~CallBuffer() { std::free(bytes_); }
    CallBuffer(const CallBuffer&) = delete;
    CallBuffer& operator=(const CallBuffer&) = delete;
    uint8_t* data() { return bytes_; }

private:
    static constexpr size_t kPage = 4096;
    uint8_t* bytes_;
};

struct Shared {
    int document = -1;
    uint64_t documentSize = 0;
    std::atomic<uint64_t> nextPiece{0};  // the next 1 MiB piece of the document not yet read
    std::atomic<size_t> nextFile{0};
    std::atomic<uint64_t> read{0}, written{0};
    std::atomic<bool> failed{false};
};

// Reads the next unread piece of the document into `buffer`, if any is left.
void readNextPiece(Shared& shared, CallBuffer& buffer) {
    const uint64_t piece = shared.nextPiece.fetch_add(1);
    const uint64_t offset = piece * kCall;
    if (offset >= shared.documentSize) return;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kCall, shared.documentSize - offset));
    size_t done = 0;
    while (done < want) {
        const ssize_t got = ::pread(shared.document, buffer.data() + done, want - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    shared.read += done;
}

void writeFiles(Shared& shared, const std::vector<Output>& outputs, const std::string& folder) {
    CallBuffer buffer;
    for (size_t i; (i = shared.nextFile.fetch_add(1)) < outputs.size();) {
        const std::string path = folder + "/" + outputs[i].name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            shared.failed = true;
            return;
        }
        for (uint64_t left = outputs[i].size; left > 0;) {
            readNextPiece(shared, buffer);
            const size_t count = static_cast<size_t>(std::min<uint64_t>(left, kCall));
            size_t done = 0;
            while (done < count) {
                const ssize_t put = ::write(fd, buffer.data() + done, count - done);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    shared.failed = true;
                    ::close(fd);
                    return;
                }
                done += static_cast<size_t>(put);
            }
            left -= count;
            shared.written += count;
        }
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 1;
    bool largestOnly = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--threads" || arg == "-t") && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
            if (threads < 1 || threads > 256) fail("--threads takes 1 to 256");
        } else if (arg == "--largest-only") {
            largestOnly = true;
        } else {
            args.push_back(arg);
        }
    }
    if (args.size() != 3) fail("usage: belvix-floor [--threads N] [--largest-only] DOCUMENT REFERENCE_DIR OUTPUT_DIR");

    std::vector<Output> outputs;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(args[1], ec))
        if (entry.is_regular_file()) outputs.push_back({entry.path().filename().string(), entry.file_size()});
    if (ec) fail("cannot list " + args[1] + ": " + ec.message());
    std::sort(outputs.begin(), outputs.end(), [](const Output& a, const Output& b) { return a.size > b.size; });
    if (largestOnly) {
        if (outputs.size() > 1) outputs.resize(1);
        threads = 1;
    }

    Shared shared;
    shared.document = ::open(args[0].c_str(), O_RDONLY | O_CLOEXEC);
    if (shared.document < 0) fail("cannot open " + args[0] + ": " + std::strerror(errno));
    const off_t end = ::lseek(shared.document, 0, SEEK_END);
    if (end < 0) fail("cannot size " + args[0]);
    // Left unread, the document counts as empty.
    shared.documentSize = largestOnly ? 0 : static_cast<uint64_t>(end);

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back(writeFiles, std::ref(shared), std::cref(outputs), args[2]);
    for (auto& worker : workers) worker.join();
    // Whatever the writes left unread is read now: the document is always read whole.
    CallBuffer buffer;
    while (shared.nextPiece.load() * kCall < shared.documentSize) readNextPiece(shared, buffer);
    ::close(shared.document);
    if (shared.failed) fail("a write into " + args[2] + " failed");

    std::printf("read %llu bytes, wrote %llu bytes in %zu files, %d thread%s\n",
                static_cast<unsigned long long>(shared.read.load()), static_cast<unsigned long long>(shared.written.load()),
                outputs.size(), threads, threads == 1 ? "" : "s");
    return 0;
}
