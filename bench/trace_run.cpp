// belvix-trace-run: one repair run, with every notification it posts
// printed as a line, so that two builds of the engine can be compared over
// many documents (bench/same_output.sh): the same lines and the same files
// mean the same observable run.
//
//   belvix-trace-run [--disk BYTES] [--threads N] [--parallel-margin BYTES]
//                    DOCUMENT WORK_FOLDER
//
// WORK_FOLDER is created (and emptied) by the run. With --disk the run sees
// a volume of BYTES bytes, counted in bytes, of which the work folder's
// files take their size: the free-space guard refuses what no longer fits.
// --threads: the threads that write the layer documents (1 by default);
// --parallel-margin: the free bytes they need beyond twice what is still to
// write (a small one lets a cut disk start on several threads and end on
// one).
// Paths in the result list are printed relative to WORK_FOLDER.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

#include "engine/Repair.h"

namespace {

uint64_t folderBytes(const std::string& folder) {
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) total += it->file_size(sizeError);
    }
    return total;
}

std::string relative(const std::string& path, const std::string& folder) {
    return path.rfind(folder, 0) == 0 ? "WORK" + path.substr(folder.size()) : path;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t disk = 0;
    unsigned threads = 1;
    long long margin = -1;
    int first = 1;
    for (; first + 1 < argc && std::string(argv[first]).rfind("--", 0) == 0; first += 2) {
        const std::string option = argv[first];
        if (option == "--disk") disk = std::strtoull(argv[first + 1], nullptr, 10);
        else if (option == "--threads") threads = static_cast<unsigned>(std::strtoul(argv[first + 1], nullptr, 10));
        else if (option == "--parallel-margin") margin = std::strtoll(argv[first + 1], nullptr, 10);
        else break;
    }
    if (argc - first != 2) {
        std::fprintf(stderr,
                     "usage: belvix-trace-run [--disk BYTES] [--threads N] [--parallel-margin BYTES] DOCUMENT WORK_FOLDER\n");
        return 2;
    }
    const std::string document = argv[first], work = argv[first + 1];

    belvix::NotificationCenter center;
    belvix::Repair repair(center);
    repair.setThreads(threads);
    if (margin >= 0) repair.setParallelMargin(static_cast<uint64_t>(margin));
    if (!repair.isFileValidAtPath(document)) {
        std::printf("refused\n");
        return 0;
    }
    if (disk > 0) {
        repair.setFreeSpaceQuery([&](const std::string&) -> uint64_t {
            const uint64_t used = folderBytes(work);
            return used < disk ? disk - used : 0;
        });
    }
    center.addObserver(belvix::kRepairNotification, [&](const belvix::Payload& payload) {
        if (const auto* p = std::get_if<belvix::ProgressPayload>(&payload)) {
            std::printf("progress %s %.17g\n", p->status.c_str(), p->progress);
        } else if (const auto* a = std::get_if<belvix::AbortPayload>(&payload)) {
            std::printf("abort [%s]\n", a->unrepair.c_str());
        } else if (const auto* c = std::get_if<belvix::CompletionPayload>(&payload)) {
            std::printf("complete %s, %llu bytes\n", c->complete.c_str(), static_cast<unsigned long long>(c->totalFilesSize));
            for (const belvix::FileRecord& f : c->files)
                std::printf("  %s %s %s %s\n", f.fileNumber.c_str(), f.fileName.c_str(), f.fileSize.c_str(),
                            relative(f.filePath, work).c_str());
        }
    });
    repair.repairFileAtPath_andSaveAtPath(document, work);
    return 0;
}
