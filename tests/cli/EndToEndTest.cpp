// belvix-repair run as a program on documents the tests make themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "CliProcess.h"
#include "PsdFiles.h"
#include "platform/Files.h"
#include "support/FileContents.h"
#include "support/OutputChecks.h"
#include "support/TempFolder.h"

namespace belvix::testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A valid header and nothing after it: a run completes and salvages nothing.
std::vector<uint8_t> headerOnly() {
    std::vector<uint8_t> doc = makeDocument({});
    // A Photoshop header is 26 bytes long, so this cut drops every section after it.
    doc.resize(26);
    return doc;
}

// A scratch area: documents in docs/, results in out/.
class EndToEnd : public ::testing::Test {
protected:
    TempFolder root;  // first: the members below live in it
    std::string docs = root.sub("docs", true);
    std::string out = root.sub("out", true);

    std::string document(const std::string& name, const DocumentLayout& layout) {
        const std::string path = docs + "/" + name;
        writeFile(path, makeDocument(layout));
        return path;
    }
    // Runs the tool to its end in the test's own folder. Tests that need another folder, a umask
    // or a blocked stream fill a CliRun themselves.
    CliResult run(std::vector<std::string> args, bool errTerminal = false) {
        CliRun r;
        r.args = std::move(args);
        r.errTerminal = errTerminal;
        return runCli(r);
    }
    // Waits until the tool's hidden work folder appears in `dir`.
    std::string waitForWorkFolder(const std::string& dir) {
        // The steady clock keeps the limit right when the system time is changed. On timeout the
        // result is an empty string, which callers must check before they use it as a path.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // Relies on listFolder returning hidden names too; the tests that expect an output
            // folder to be empty depend on the same thing.
            for (const std::string& name : listFolder(dir))
                if (name.rfind(".belvix-repair-work.", 0) == 0) return dir + "/" + name;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "";
    }
};

TEST_F(EndToEnd, HelpVersionAndUsageErrors) {
    const CliResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(contains(help.out, "Usage: belvix-repair [OPTION]... DOCUMENT..."));

    const CliResult version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("belvix-repair ", 0), 0u) << version.out;

    // In turn: no document at all, an unknown option, zero parallel runs, and an option without
    // its value.
    const std::vector<std::vector<std::string>> usageErrors = {{}, {"--bogus", "a.psd"}, {"-j", "0", "a.psd"}, {"-o"}};
    for (const auto& args : usageErrors) {
        const CliResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args);
        EXPECT_TRUE(r.out.empty());
        // One line saying what is wrong, one saying where help is.
        EXPECT_EQ(r.err.rfind("belvix-repair: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        // The leading newline makes this the start of the second line. Together with the count of
        // two it rules out further text.
        EXPECT_TRUE(contains(r.err, "\nTry 'belvix-repair --help'.\n")) << r.err;
    }
}

// An output or work folder that cannot be used is found before any
// document is repaired.
TEST_F(EndToEnd, AnUnusableOutputFolderIsRefusedBeforeAnyRepair) {
    const std::string a = document("a.psd", {fakeJpeg(500, 1), "", 4, 4});
    writeFile(root.sub("a-file"), {'x'});
    const std::string readOnly = root.sub("read-only", true);
    ::chmod(readOnly.c_str(), 0500);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The first and third case name a regular file where a folder is needed; the second asks for a
    // folder below that file, which the system refuses with "Not a directory". In the third the
    // output folder itself is fine, yet it must stay empty too.
    std::vector<Case> cases = {
        {{"-o", root.sub("a-file")}, root.sub("a-file") + ": not a folder"},
        {{"-o", root.sub("a-file") + "/sub"}, root.sub("a-file") + "/sub: cannot create: Not a directory"},
        {{"-o", out, "--work-dir", root.sub("a-file")}, root.sub("a-file") + ": not a folder"},
    };
    // Root may write to a folder of mode 0500, so for root this case would not fail and is left
    // out.
    if (::geteuid() != 0) cases.push_back({{"-o", readOnly}, readOnly + ": cannot write: Permission denied"});
    for (Case c : cases) {
        // The option goes in front and the document at the end, so that each option in the case
        // keeps its value right behind it. With --json a repaired document would leave a line on
        // standard output, which the check for empty output would catch.
        c.args.insert(c.args.begin(), "--json");
        c.args.push_back(a);
        const CliResult r = run(c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "belvix-repair: " + c.message + "\n");
        EXPECT_TRUE(r.out.empty()) << "no document was looked at";
    }
    EXPECT_TRUE(listFolder(out).empty());
}

TEST_F(EndToEnd, SavesEverySalvagedFileAndJsonAgreesWithTheDisk) {
    // The two thumbnails differ in length and content, so one saved under the other document's
    // name fails the comparison below.
    const std::vector<uint8_t> named = fakeJpeg(3000, 1), unnamed = fakeJpeg(1500, 2);
    const std::string a = document("named.psd", {named, "Thumbnail", 16, 8});
    const std::string b = document("unnamed.psd", {unnamed, "", 5, 3});

    const CliResult r = run({"--json", "-o", out, a, b});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << "nothing on standard error by default: " << r.err;
    const std::vector<JsonValue> lines = jsonLines(r.out);
    // An ASSERT, because the lines below index the first two entries.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0]["document"].string, a);  // in the order given
    EXPECT_EQ(lines[1]["document"].string, b);
    for (size_t i = 0; i < 2; ++i) expectCompleteLineAgreesWithDisk(lines[i], out);

    // The thumbnail is named after the document whether or not the layout gave it a name, and its
    // bytes come out unchanged.
    EXPECT_EQ(readFile(out + "/named.psd.recovered/named.psd_thumbnail.jpg"), named);
    EXPECT_EQ(readFile(out + "/unnamed.psd.recovered/unnamed.psd_thumbnail.jpg"), unnamed);
    EXPECT_TRUE(files::exists(out + "/unnamed.psd.recovered/unnamed.psd_repaired.psd"));
    // Comparing the whole list also covers hidden names, so a work folder left behind would show
    // up here. It needs listFolder to return the names sorted.
    EXPECT_EQ(listFolder(out), (std::vector<std::string>{"named.psd.recovered", "unnamed.psd.recovered"}))
        << "the work folder is gone";
}

TEST_F(EndToEnd, DefaultsToTheCurrentFolderAndPrintsATable) {
    const std::string a = document("photo.psd", {fakeJpeg(2100, 3), "", 4, 4});
    // No -o is given: the child's current folder is the only thing that sends the results to out.
    CliRun r;
    r.args = {a};
    r.cwd = out;
    const CliResult result = runCli(r);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(out + "/photo.psd.recovered/photo.psd_thumbnail.jpg"), fakeJpeg(2100, 3));
    EXPECT_TRUE(contains(result.out, "saved in " + out + "/photo.psd.recovered")) << result.out;
    // The column is as wide as its longest entry: photo.psd_thumbnail.jpg has 23 characters and
    // two spaces follow, so "Layer" starts 25 columns after "File". No layer name is shown, so
    // that column is as wide as its title.
    EXPECT_TRUE(contains(result.out, "  No.  File                     Layer     Size\n")) << result.out;
    // 2100 / 1024 = 2.05, shown as 2.1 KiB.
    EXPECT_TRUE(contains(result.out, "photo.psd_thumbnail.jpg         2.1 KiB\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "\n1 repaired, 0 invalid, 0 failed\n")) << result.out;
    EXPECT_FALSE(contains(result.out + result.err, "\r")) << "no progress line off a terminal";
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"photo.psd.recovered"});
}

TEST_F(EndToEnd, AnExistingOutputFolderIsNeverReused) {
    const std::string a = document("a.psd", {fakeJpeg(500, 4), "", 4, 4});
    ASSERT_TRUE(files::createDirectory(out + "/a.psd.recovered", false));
    // A file of the user's own in the folder that the first run would otherwise choose. It must be
    // the only thing there afterwards.
    writeFile(out + "/a.psd.recovered/mine.txt", {'m'});

    ASSERT_EQ(run({"-q", "-o", out, a}).exitCode, 0);
    ASSERT_EQ(run({"-q", "-o", out, a}).exitCode, 0);
    // The first run finds the plain name taken and moves on to -2; the second finds both taken and
    // moves on to -3.
    EXPECT_EQ(listFolder(out), (std::vector<std::string>{"a.psd.recovered", "a.psd.recovered-2", "a.psd.recovered-3"}));
    EXPECT_EQ(listFolder(out + "/a.psd.recovered"), std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(readFile(out + "/a.psd.recovered-3/a.psd_thumbnail.jpg"), fakeJpeg(500, 4));
}

// Documents of one name repaired at once get their folders in command-line
// order, however the runs finish; the same file given twice is repaired once.
TEST_F(EndToEnd, FoldersFollowTheCommandLineAndADocumentGivenTwiceIsRepairedOnce) {
    std::vector<std::string> args = {"--json", "-j", "4", "-o", out};
    for (int i = 0; i < 4; ++i) {
        const std::string folder = root.sub("from" + std::to_string(i), true);
        // The first is the largest, so that it tends to finish last.
        const uint32_t side = i == 0 ? 600 : 4;
        // Length and content both depend on i, so each thumbnail tells which document it came
        // from: for i = 2 it is 702 bytes made with 12.
        writeFile(folder + "/same.psd", makeDocument({fakeJpeg(700 + i, static_cast<uint8_t>(10 + i)), "", side, side}));
        args.push_back(folder + "/same.psd");
    }
    // Another spelling of a path already in the list. Comparing the arguments as text would miss
    // it, so the tool has to notice that both lead to the same file.
    args.push_back(root.sub("from1") + "/../from1/same.psd");  // the second again
    const CliResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The note names the second spelling, as it was typed, and does not raise the exit status.
    // Comparing the whole text shows that nothing else was reported.
    EXPECT_EQ(r.err, "belvix-repair: " + args.back() + ": given more than once; repaired once\n");
    const std::vector<JsonValue> lines = jsonLines(r.out);
    ASSERT_GE(lines.size(), 4u);
    const std::string expected[] = {"same.psd.recovered", "same.psd.recovered-2", "same.psd.recovered-3",
                                    "same.psd.recovered-4"};
    // Line i, folder i and thumbnail i must all belong to document i. The first document takes the
    // plain name and numbering starts at -2.
    for (size_t i = 0; i < 4; ++i) {
        expectCompleteLineAgreesWithDisk(lines[i], out);
        EXPECT_EQ(lines[i]["output"].string, out + "/" + expected[i]);
        EXPECT_EQ(readFile(out + "/" + expected[i] + "/same.psd_thumbnail.jpg"),
                  fakeJpeg(700 + i, static_cast<uint8_t>(10 + i)));
    }
    // A fifth folder would mean that the repeated document was repaired again.
    EXPECT_EQ(listFolder(out).size(), 4u);
}

TEST_F(EndToEnd, OutcomesMessagesAndTheHighestExitStatus) {
    const std::string good = document("good.psd", {fakeJpeg(600, 5), "", 4, 4});
    // No such depth, and nothing after the header to infer one from:
    // refused by the header test.
    std::vector<uint8_t> badDepth = makeDocument({});
    // The depth is a big-endian 16-bit number in bytes 22 and 23 of the header, so setting the low
    // byte makes it 7.
    badDepth[23] = 7;
    badDepth.resize(26);
    writeFile(docs + "/depth.psd", badDepth);
    writeFile(docs + "/text.psd", {'h', 'e', 'l', 'l', 'o'});
    writeFile(docs + "/empty.psd", headerOnly());
    const std::string refused = docs + "/depth.psd", text = docs + "/text.psd", empty = docs + "/empty.psd";
    const std::string missing = docs + "/missing.psd";

    struct Case {
        std::vector<std::string> documents;
        int exitCode;
        std::vector<std::string> outcomes;
    };
    // A complete document counts 0, an empty one 1 and an invalid one 2, and the highest decides.
    // The invalid document comes last in one case and first in another, so neither the first nor
    // the last result alone can set the status.
    const std::vector<Case> cases = {
        {{good}, 0, {"complete"}},
        {{good, refused}, 2, {"complete", "invalid"}},
        {{missing, good}, 2, {"invalid", "complete"}},
        {{text}, 2, {"invalid"}},
        {{empty, good}, 1, {"empty", "complete"}},
    };
    // One text serves both reports: the "reason" in the JSON and the line on standard error must
    // agree word for word.
    const std::map<std::string, std::string> reasons = {
        {refused, "not a supported Photoshop document (version 1, depth 7, colour mode 3)"},
        {missing, "cannot open: No such file or directory"},
        {text, "not a Photoshop document (no 8BPS signature)"},
        {empty, "nothing could be salvaged"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a folder of its own; in a shared one good.psd would find its name taken
        // by the case before. The folder does not exist yet, so the tool also has to create it.
        const std::string dir = out + "/" + std::to_string(n++);
        std::vector<std::string> args = {"--json", "-j", "1", "-o", dir};
        args.insert(args.end(), c.documents.begin(), c.documents.end());
        const CliResult r = run(args);
        SCOPED_TRACE(::testing::PrintToString(c.documents));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const std::vector<JsonValue> lines = jsonLines(r.out);
        ASSERT_GE(lines.size(), c.outcomes.size());
        for (size_t i = 0; i < c.outcomes.size(); ++i) {
            EXPECT_EQ(lines[i]["document"].string, c.documents[i]);
            EXPECT_EQ(lines[i]["outcome"].string, c.outcomes[i]);
            if (c.outcomes[i] == "complete") {
                expectCompleteLineAgreesWithDisk(lines[i], dir);
                continue;
            }
            EXPECT_TRUE(lines[i]["files"].array.empty());
            // Without a result there is no folder to name, so the field is null and not an empty
            // string.
            EXPECT_TRUE(lines[i]["output"].isNull());
            const std::string& reason = reasons.at(c.documents[i]);
            EXPECT_EQ(lines[i]["reason"].string, reason);
            EXPECT_TRUE(contains(r.err, "belvix-repair: " + c.documents[i] + ": " + reason + "\n")) << r.err;
        }
        const std::optional<JsonValue> summary = jsonSummary(r.out);
        ASSERT_TRUE(summary) << r.out;
        size_t counted = 0;
        // The four counts must add up to the number of documents, so none is left out or counted
        // twice. For the last case that is 1 repaired + 1 empty = 2.
        for (const char* key : {"repaired", "empty", "invalid", "failed"}) counted += std::stoul((*summary)[key].numberText);
        EXPECT_EQ(counted, c.documents.size());
        EXPECT_EQ((*summary)["repaired"].numberText,
                  std::to_string(std::count(c.outcomes.begin(), c.outcomes.end(), "complete")));
        if (c.outcomes == std::vector<std::string>{"empty", "complete"}) {
            EXPECT_EQ(listFolder(dir), std::vector<std::string>{"good.psd.recovered"}) << "no folder for nothing";
        }
    }
}

// A FIFO would block the open for ever (and a device never end): names that
// are not regular files are refused before they are opened.
TEST_F(EndToEnd, NamesThatAreNotRegularFilesAreRefused) {
    const std::string fifo = docs + "/fifo.psd", socketPath = docs + "/socket.psd", folder = root.sub("folder.psd", true);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Binding is enough to create the socket's name in the file system; nobody has to listen on
    // it.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array, so the copy is bounded and always ends in a zero byte.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const std::string& name : {fifo, socketPath, folder, std::string("/dev/null"), std::string("/dev/zero")}) {
        CliRun r;
        r.args = {"-o", out, name};
        // Shorter than the default of 120 seconds, as a refusal needs no work. A tool stuck in
        // open() is killed and reported as a hang.
        r.timeoutSeconds = 30;
        const CliResult result = runCli(r);
        ASSERT_FALSE(result.timedOut) << name << " hangs the tool";
        EXPECT_EQ(result.exitCode, 2) << name;
        EXPECT_EQ(result.err, "belvix-repair: " + name + ": not a regular file\n");
    }
    ::close(sock);
    EXPECT_TRUE(listFolder(out).empty());
}

TEST_F(EndToEnd, ProgressOnATerminalOnly) {
    const std::string a = document("bar.psd", {fakeJpeg(900, 6), "", 8, 8});
    // `terminal` is about standard error, where the progress goes; standard output is a pipe in
    // all cases.
    struct Case {
        std::vector<std::string> options;
        bool terminal;
        bool shown;
    } cases[] = {
        {{}, true, true},
        {{"-q"}, true, false},
        {{"-v"}, true, false},  // the engine's lines would tear it apart
        {{"--progress=never"}, true, false},
        {{}, false, false},
        {{"--progress=always"}, false, true},
        {{"--json"}, true, true},  // on standard error, apart from the JSON
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", out + "/" + std::to_string(n++), a});
        const CliResult r = run(args, c.terminal);
        SCOPED_TRACE(::testing::PrintToString(args) + (c.terminal ? " on a terminal" : ""));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The bar returns to the start of the line and draws "[". A lone carriage return would
        // prove nothing here, because a terminal may turn each line end into "\r\n".
        EXPECT_EQ(contains(r.err, "\r["), c.shown) << r.err;
        EXPECT_FALSE(contains(r.out, "\r")) << "standard output holds the results only";
    }
}

// Each signal that ends a session stops the runs, removes the work folder
// and everything unfinished, and ends the program with 128 + the signal.
// Standard error is full from the start and -v sends the engine's lines
// there, so the run blocks at its first line and cannot finish before the
// signal.
TEST_F(EndToEnd, SignalsStopTheRunAndLeaveNothingBehind) {
    const std::string a = document("big.psd", {fakeJpeg(5000, 7), "", 256, 256});
    const std::string b = document("next.psd", {fakeJpeg(5000, 8), "", 4, 4});
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        CliRun r;
        // With one run at a time the second document is still waiting when the signal comes, so
        // the stop must also keep it from being started.
        r.args = {"-v", "-j", "1", "-o", out, a, b};
        r.blockStderr = true;
        CliProcess process(r);

        // The signal may only be sent once the folder exists; before that there would be nothing
        // to clean up and the test would show little. The folder must also be this round's own,
        // which holds because each round ends by checking that out is empty.
        const std::string work = waitForWorkFolder(out);
        ASSERT_FALSE(work.empty()) << "the run never started";
        struct stat st {};
        ASSERT_EQ(::stat(work.c_str(), &st), 0);
        // The mask takes in the set-id and sticky bits as well, so exactly rwx for the owner is
        // allowed and nothing more.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << "the work folder is private";

        // This has to come before finish(), which drains standard error: drained first, the run
        // would be free to complete before the signal reached it.
        ASSERT_TRUE(process.signalAndWaitUntilTaken(signalNumber)) << "the signal stayed pending";
        const CliResult result = process.finish();
        // For example 130 for SIGINT and 143 for SIGTERM. A child that simply died of the signal
        // would give -1, so this shows that the tool handled it and exited by itself.
        EXPECT_EQ(result.exitCode, 128 + signalNumber) << result.err;
        EXPECT_TRUE(listFolder(out).empty()) << "no work folder and no output of a stopped run";
        EXPECT_FALSE(contains(result.out, "Repair Completed"));
    }
}

// A run killed outright leaves its hidden work folder; the next run in the
// same folder removes it, and leaves that of a run still going on.
TEST_F(EndToEnd, WhatAKilledRunLeftIsRemovedByTheNext) {
    const std::string a = document("big.psd", {fakeJpeg(5000, 7), "", 256, 256});
    CliRun r;
    r.args = {"-v", "-o", out, a};
    r.blockStderr = true;
    // Both use the same output folder and both are blocked at their first line, so two work
    // folders exist side by side and neither run can end by itself.
    CliProcess killed(r), running(r);
    const std::string work = waitForWorkFolder(out);
    ASSERT_FALSE(work.empty());
    while (listFolder(out).size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(killed.pid(), SIGKILL);
    // Reaps the child. Until then its process number would still exist as a zombie's.
    killed.finish();
    // SIGKILL cannot be caught, so the killed run had no chance to clean up and its folder is
    // still there beside the other.
    ASSERT_EQ(listFolder(out).size(), 2u);

    const std::string small = document("small.psd", {fakeJpeg(300, 9), "", 4, 4});
    // This third run does the cleaning: of the two folders it must tell the abandoned one from the
    // one in use.
    ASSERT_EQ(run({"-q", "-o", out, small}).exitCode, 0);
    std::vector<std::string> left = listFolder(out);
    ASSERT_EQ(left.size(), 2u) << "the folder of the run still going on stays";
    // The names are sorted and "." comes before "s", so the hidden work folder is first and the
    // new result second.
    EXPECT_EQ(left[1], "small.psd.recovered");
    // The name of a work folder contains its process number between dots. This shows that the
    // right one of the two survived, which the count alone would not.
    EXPECT_TRUE(contains(left[0], "." + std::to_string(running.pid()) + "."));
}

TEST_F(EndToEnd, TheWorkFolderGoesWhereItIsToldAndIsRemoved) {
    const std::string a = document("a.psd", {fakeJpeg(800, 3), "", 4, 4});
    const std::string work = root.sub("work", true);
    CliRun r;
    r.args = {"-v", "--work-dir", work, "-o", out, a};
    // Holds the run at its first line on standard error, so that its short-lived work folder is
    // sure to be seen. finish() then drains the pipe and the run goes on to the end.
    r.blockStderr = true;
    CliProcess process(r);
    EXPECT_FALSE(waitForWorkFolder(work).empty());
    const CliResult result = process.finish();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Only what the tool made is removed: listing `work` also needs the folder itself, which the
    // user provided, to be still there.
    EXPECT_TRUE(listFolder(work).empty());
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"a.psd.recovered"});
    EXPECT_EQ(readFile(out + "/a.psd.recovered/a.psd_thumbnail.jpg"), fakeJpeg(800, 3));
    EXPECT_TRUE(contains(result.err, "belvix-repair: " + a + ": run: file_size=")) << "-v: the engine's lines, named";
    // Every engine line is labelled: "stage: key=value ...".
    const std::string prefix = "belvix-repair: " + a + ": ";
    // The stage is in lower case, one more word may follow, then comes the first key with a value
    // that is not blank. "run: file_size=1" matches without the extra word. regex_match wants the
    // whole line to fit, not just a part.
    const std::regex labelled(R"([a-z]+: ([a-z_]+ )?[a-z_]+=\S.*)");
    std::istringstream lines(result.err);
    // Lines that do not begin with the document's name are passed over; the format is promised for
    // the engine's lines only.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) EXPECT_TRUE(std::regex_match(line.substr(prefix.size()), labelled)) << line;
}

TEST_F(EndToEnd, ModesFollowTheUmask) {
    const std::string a = document("a.psd", {fakeJpeg(800, 3), "", 4, 4});
    // The masks are octal, but std::to_string writes decimal, so the folders are called 18 and 63.
    for (int umask : {022, 077}) {
        CliRun r;
        r.args = {"-q", "-o", out + "/" + std::to_string(umask), a};
        r.umask = umask;
        ASSERT_EQ(runCli(r).exitCode, 0);
        const std::string folder = out + "/" + std::to_string(umask) + "/a.psd.recovered";
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        // Mask 022 gives 0755 and 077 gives 0700. The work folder is private whatever the mask, so
        // its mode must not carry over to the results.
        EXPECT_EQ(st.st_mode & 07777, 0777u & ~unsigned(umask));
        for (const std::string& name : listFolder(folder)) {
            ASSERT_EQ(::stat((folder + "/" + name).c_str(), &st), 0);
            // Files start from 0666, without execute bits: 0644 and 0600 for the two masks.
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~unsigned(umask)) << name;
        }
    }
}

// The report must reach its reader: a full or closed standard output is an
// error, and never lands in a salvaged file.
TEST_F(EndToEnd, StandardOutputErrorsAreReported) {
    const std::string a = document("a.psd", {fakeJpeg(2000, 3), "", 4, 4});
    struct Case {
        std::vector<std::string> args;
        bool closed;
    } cases[] = {
        {{"-o", out + "/1", a}, false},
        {{"--json", "-o", out + "/2", a}, false},
        {{"--help"}, false},
        {{"--json", "-o", out + "/3", a}, true},
    };
    // /dev/full can be opened, but each write to it fails for lack of space. With standard output
    // closed, descriptor 1 is free and the system hands out the lowest free number, so unless the
    // tool guards it a file it opens could become its standard output.
    for (const Case& c : cases) {
        CliRun r;
        r.args = c.args;
        if (c.closed) r.closeStdout = true;
        else r.stdoutPath = "/dev/full";
        const CliResult result = runCli(r);
        SCOPED_TRACE(::testing::PrintToString(c.args) + (c.closed ? " closed" : " /dev/full"));
        // The repair itself succeeds, but a report that was lost still makes the status 1. --help,
        // which repairs nothing, is held to the same rule.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(contains(result.err, "belvix-repair: write error on standard output: ")) << result.err;
    }
    // The case with standard output closed: had the JSON line been written into the saved
    // thumbnail, its bytes would differ here.
    EXPECT_EQ(readFile(out + "/3/a.psd.recovered/a.psd_thumbnail.jpg"), fakeJpeg(2000, 3));
}

// A name with control characters reaches the terminal escaped, never raw;
// in JSON it is escaped too, and a name that is not UTF-8 also comes as
// its bytes.
TEST_F(EndToEnd, NamesWithControlCharactersOrNotUtf8) {
    // Printed raw, "\x1b[2J" would clear the screen and the line break would tear the table row
    // apart.
    const std::string a = document("bad\x1b[2Jname\n.psd", {fakeJpeg(600, 2), "", 4, 4});
    const CliResult table = run({"-o", out + "/1", a});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_FALSE(contains(table.out, "\x1b")) << table.out;
    EXPECT_TRUE(contains(table.out, "$'bad\\033[2Jname\\n.psd_thumbnail.jpg'")) << table.out;

    writeFile(docs + "/latin\xE9.psd", {'n', 'o'});
    const CliResult refused = run({"--json", "-o", out + "/2", docs + "/latin\xE9.psd"});
    // Messages on standard error are meant for people even with --json, so the name is quoted
    // there in the shell's manner, with the stray byte in octal.
    EXPECT_EQ(refused.err, "belvix-repair: $'" + docs + "/latin\\351.psd': not a Photoshop document (no 8BPS signature)\n");
    const std::vector<JsonValue> lines = jsonLines(refused.out);
    ASSERT_EQ(lines.size(), 1u);
    // JSON text has to be valid UTF-8, so the lone byte E9 is replaced by U+FFFD, which is EF BF
    // BD. That loses the real name, hence the separate field with the bytes.
    EXPECT_EQ(lines[0]["document"].string, docs + "/latin\xEF\xBF\xBD.psd");
    EXPECT_FALSE(lines[0]["documentBytes"].string.empty());
}

TEST_F(EndToEnd, ALongJapaneseNameIsSavedWhole) {
    std::string name;
    // 83 characters of 3 bytes make 249, and the extension brings the name to 253, just within the
    // usual limit of 255 bytes. Adding ".recovered" would give 263, so the tool has to shorten the
    // names it derives.
    for (int i = 0; i < 83; ++i) name += "\xE5\x86\x99";  // 写: 249 bytes
    name += ".psd";
    const std::string a = document(name, {fakeJpeg(1200, 4), "", 6, 6});
    const CliResult r = run({"--json", "-o", out, a});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<JsonValue> lines = jsonLines(r.out);
    ASSERT_GE(lines.size(), 1u);
    expectCompleteLineAgreesWithDisk(lines[0], out);
    ASSERT_GE(lines[0]["files"].array.size(), 2u);  // composite, thumbnail, ...
    for (const JsonValue& f : lines[0]["files"].array) {
        EXPECT_GT(files::size(f["filePath"].string), 48) << f["filePath"].string;
        // The limit counts bytes, as size() does, not characters.
        EXPECT_LE(paths::lastComponent(f["filePath"].string).size(), 255u);
    }
    // Shortening may only take the end of the name: its first 200 bytes must survive. That cut
    // falls inside the 67th character, which does no harm as bytes are compared.
    EXPECT_EQ(paths::lastComponent(lines[0]["output"].string).rfind(name.substr(0, 200), 0), 0u);
}

}  // namespace
}  // namespace belvix::testing
