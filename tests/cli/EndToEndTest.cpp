// belvix-repair run as a program on documents the tests make themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

#include "platform/Files.h"
#include "support/CliProcess.h"
#include "support/OutputChecks.h"
#include "support/PsdFiles.h"
#include "support/TempFolder.h"

namespace belvix::testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A scratch area: documents in docs/, results in out/, work folders in tmp/.
class EndToEnd : public ::testing::Test {
protected:
    TempFolder root;  // first: the members below live in it
    std::string docs = root.sub("docs", true);
    std::string out = root.sub("out", true);
    std::string tmp = root.sub("tmp", true);

    std::string document(const std::string& name, const DocumentLayout& layout) {
        const std::string path = docs + "/" + name;
        writeFile(path, makeDocument(layout));
        return path;
    }
    CliResult run(std::vector<std::string> args, bool terminal = false) {
        CliRun r;
        r.args = std::move(args);
        r.tmpdir = tmp;
        r.terminal = terminal;
        return runCli(r);
    }
};

TEST_F(EndToEnd, HelpVersionAndUsageErrors) {
    const CliResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(contains(help.out, "Usage: belvix-repair [-o DIR] [--json] [-q] [-j N] DOCUMENT..."));

    const CliResult version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("belvix-repair ", 0), 0u) << version.out;

    writeFile(root.sub("a-file"), {'x'});
    const std::vector<std::vector<std::string>> usageErrors = {
        {}, {"--bogus", "a.psd"}, {"-j", "0", "a.psd"}, {"-o"}, {"-o", root.sub("a-file"), "a.psd"}};
    for (const auto& args : usageErrors) {
        const CliResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args);
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(r.err.empty());
    }
}

TEST_F(EndToEnd, SavesEverySalvagedFileAndJsonAgreesWithTheDisk) {
    const std::vector<uint8_t> named = fakeJpeg(3000, 1), unnamed = fakeJpeg(1500, 2);
    const std::string a = document("named.psd", {named, "Thumbnail", 16, 8});
    const std::string b = document("unnamed.psd", {unnamed, "", 5, 3});

    const CliResult r = run({"--json", "-o", out, a, b});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<JsonValue> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["document"].string, a);  // in the order given
    EXPECT_EQ(lines[1]["document"].string, b);
    for (const JsonValue& line : lines) expectCompleteLineAgreesWithDisk(line, out);

    EXPECT_EQ(readFile(out + "/named.psd.recovered/named.psd_thumbnail.jpg"), named);
    EXPECT_EQ(readFile(out + "/unnamed.psd.recovered/unnamed.psd_thumbnail.jpg"), unnamed);
    EXPECT_TRUE(files::exists(out + "/unnamed.psd.recovered/unnamed.psd_repaired.psd"));
    EXPECT_TRUE(listFolder(tmp).empty()) << "work folders are removed";
}

TEST_F(EndToEnd, DefaultsToTheCurrentFolderAndPrintsATable) {
    const std::string a = document("photo.psd", {fakeJpeg(2100, 3), "", 4, 4});
    CliRun r;
    r.args = {a};
    r.cwd = out;
    r.tmpdir = tmp;
    const CliResult result = runCli(r);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(out + "/photo.psd.recovered/photo.psd_thumbnail.jpg"), fakeJpeg(2100, 3));
    // The table: number, name, layer name and size in KiB, as in the result list.
    EXPECT_TRUE(contains(result.out, "saved in " + out + "/photo.psd.recovered")) << result.out;
    EXPECT_TRUE(contains(result.out, "No.  Name                 Layer  Size (KiB)")) << result.out;
    EXPECT_TRUE(contains(result.out, "photo.psd_thumbnail                  2")) << result.out;
    EXPECT_FALSE(contains(result.out, "\r")) << "no progress bar when standard output is not a terminal";
}

TEST_F(EndToEnd, AnExistingOutputFolderIsNeverReused) {
    const std::string a = document("a.psd", {fakeJpeg(500, 4), "", 4, 4});
    files::createDirectory(out + "/a.psd.recovered", false);
    writeFile(out + "/a.psd.recovered/mine.txt", {'m'});

    ASSERT_EQ(run({"-q", "-o", out, a}).exitCode, 0);
    ASSERT_EQ(run({"-q", "-o", out, a}).exitCode, 0);
    EXPECT_EQ(listFolder(out), (std::vector<std::string>{"a.psd.recovered", "a.psd.recovered-2", "a.psd.recovered-3"}));
    EXPECT_EQ(listFolder(out + "/a.psd.recovered"), std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(readFile(out + "/a.psd.recovered-3/a.psd_thumbnail.jpg"), fakeJpeg(500, 4));
}

TEST_F(EndToEnd, DocumentsOfTheSameNameRepairedAtOnceKeepApart) {
    std::vector<std::string> args = {"--json", "-j", "4", "-o", out};
    for (int i = 0; i < 4; ++i) {
        const std::string folder = root.sub("from" + std::to_string(i), true);
        writeFile(folder + "/same.psd", makeDocument({fakeJpeg(700 + i, static_cast<uint8_t>(10 + i)), "", 4, 4}));
        args.push_back(folder + "/same.psd");
    }
    const CliResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<JsonValue> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    std::vector<std::string> outputs;
    for (size_t i = 0; i < lines.size(); ++i) {
        expectCompleteLineAgreesWithDisk(lines[i], out);
        outputs.push_back(lines[i]["output"].string);
        EXPECT_EQ(readFile(outputs.back() + "/same.psd_thumbnail.jpg"), fakeJpeg(700 + i, static_cast<uint8_t>(10 + i)));
    }
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(std::unique(outputs.begin(), outputs.end()), outputs.end());
}

TEST_F(EndToEnd, TheHighestExitStatusWinsAndEveryDocumentIsStillRepaired) {
    const std::string good = document("good.psd", {fakeJpeg(600, 5), "", 4, 4});
    std::vector<uint8_t> psb = makeDocument({});
    psb[5] = 3;  // a version the format does not have is refused by the header test
    writeFile(docs + "/large.psb", psb);
    const std::string refused = docs + "/large.psb";
    const std::string missing = docs + "/missing.psd";
    writeFile(root.sub("a-file"), {'x'});
    const std::string unsavable = root.sub("a-file") + "/sub";  // cannot become a folder

    struct Case {
        std::vector<std::string> documents;
        std::string dir;
        int exitCode;
        std::vector<std::string> outcomes;
    };
    const std::vector<Case> cases = {
        {{good}, out + "/1", 0, {"complete"}},
        {{good, refused}, out + "/2", 2, {"complete", "invalid"}},
        {{missing, good}, out + "/3", 2, {"invalid", "complete"}},
        {{good}, unsavable, 1, {"unrepair"}},
        {{good, missing}, unsavable, 2, {"unrepair", "invalid"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--json", "-j", "1", "-o", c.dir};
        args.insert(args.end(), c.documents.begin(), c.documents.end());
        const CliResult r = run(args);
        SCOPED_TRACE(::testing::PrintToString(c.documents) + " -> " + c.dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const std::vector<JsonValue> lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), c.outcomes.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i]["document"].string, c.documents[i]);
            EXPECT_EQ(lines[i]["outcome"].string, c.outcomes[i]);
            if (c.outcomes[i] == "complete") {
                expectCompleteLineAgreesWithDisk(lines[i], c.dir);
            } else {
                EXPECT_TRUE(lines[i]["files"].array.empty());
                EXPECT_TRUE(lines[i]["output"].isNull());
            }
            if (c.outcomes[i] == "invalid") {
                EXPECT_TRUE(contains(r.err, "Invalid File: " + c.documents[i] + ": Please select another file to repair"))
                    << r.err;
            }
        }
    }
    EXPECT_TRUE(listFolder(tmp).empty());
}

TEST_F(EndToEnd, ProgressBarOnlyOnATerminalAndNotWithQuiet) {
    const std::string a = document("bar.psd", {fakeJpeg(900, 6), "", 8, 8});

    const CliResult shown = run({"-o", out + "/1", a}, true);
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_TRUE(contains(shown.out, "\r[")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "Repair is in progress...")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "100.0%")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "bar.psd_thumbnail")) << "the table follows the bar";

    const CliResult quiet = run({"-q", "-o", out + "/2", a}, true);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_FALSE(contains(quiet.out, "\r[")) << quiet.out;
    EXPECT_FALSE(contains(quiet.out, "Repair is in progress...")) << quiet.out;
    EXPECT_TRUE(contains(quiet.out, "bar.psd_thumbnail"));

    const CliResult json = run({"--json", "-o", out + "/3", a}, true);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_FALSE(contains(json.out, "\r[")) << "a bar would corrupt the JSON lines";
}

// Ctrl-C during a run. Standard error is full from the start, so the run
// blocks at its first diagnostic line and cannot finish before the signal.
TEST_F(EndToEnd, InterruptStopsTheRunAndLeavesNothingBehind) {
    const std::string a = document("big.psd", {fakeJpeg(5000, 7), "", 256, 256});
    const std::string b = document("next.psd", {fakeJpeg(5000, 8), "", 4, 4});
    CliRun r;
    r.args = {"-j", "1", "-o", out, a, b};
    r.tmpdir = tmp;
    r.blockStderr = true;
    CliProcess process(r);

    // The work folder appears when the first run begins.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (listFolder(tmp).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(listFolder(tmp).empty()) << "the run never started";
    struct stat work {};
    ASSERT_EQ(::stat((tmp + "/" + listFolder(tmp).front()).c_str(), &work), 0);
    EXPECT_EQ(work.st_mode & 07777, 0700u) << "the work folder is private";

    // The run only goes on once the tool has taken the signal: until then
    // nothing in it knows of the stop.
    ASSERT_TRUE(process.signalAndWaitUntilTaken(SIGINT)) << "SIGINT stayed pending";
    const CliResult result = process.finish();
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_TRUE(listFolder(tmp).empty()) << "work folders are removed";
    EXPECT_TRUE(listFolder(out).empty()) << "no output of a stopped run, and the next document never starts";
    EXPECT_FALSE(contains(result.out, "Repair Completed"));
}

}  // namespace
}  // namespace belvix::testing
