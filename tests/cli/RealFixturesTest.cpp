// belvix-repair on real documents written by Photoshop and other programs.
// They live outside the repository; without them these tests skip.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CliProcess.h"
#include "PsdFiles.h"
#include "platform/Files.h"
#include "support/FileContents.h"
#include "support/OutputChecks.h"
#include "support/TempFolder.h"

namespace belvix::testing {
namespace {

struct Fixture {
    std::string file;
    int version;
    bool hasThumbnail;
};

// MANIFEST.tsv: one row per fixture, with named columns.
std::vector<Fixture> readManifest(const std::string& folder) {
    std::ifstream in(folder + "/MANIFEST.tsv");
    std::vector<Fixture> fixtures;
    std::string line;
    std::vector<std::string> header;
    auto split = [](const std::string& text) {
        std::vector<std::string> cells;
        std::stringstream ss(text);
        std::string cell;
        while (std::getline(ss, cell, '\t')) cells.push_back(cell);
        return cells;
    };
    // A manifest that cannot be opened or has no lines gives an empty list, which SetUp turns into
    // a failure.
    if (!std::getline(in, line)) return fixtures;
    header = split(line);
    auto column = [&](const std::string& name) {
        return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const size_t file = column("file"), version = column("version"), thumbnail = column("has_thumbnail_040C");
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = split(line);
        // Short rows are dropped, so an index found in the header is also valid in the row.
        if (cells.size() < header.size()) continue;
        // A version that is not a number becomes 0 and matches neither test's filter.
        fixtures.push_back({cells[file], std::atoi(cells[version].c_str()), cells[thumbnail] == "yes"});
    }
    return fixtures;
}

class RealFixtures : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing folder or manifest skips the test, but a manifest without usable rows fails
        // it, so a damaged fixture set does not pass unnoticed.
        if (!files::isDirectory(folder) || !files::exists(folder + "/MANIFEST.tsv"))
            GTEST_SKIP() << "real fixtures not found at " << folder << " (they are not part of the repository)";
        fixtures = readManifest(folder);
        ASSERT_FALSE(fixtures.empty());
    }
    const std::string folder = BELVIX_REAL_FIXTURES;
    std::vector<Fixture> fixtures;
    TempFolder root;
};

TEST_F(RealFixtures, ThumbnailIsTheJpegOfResource040CAndJsonAgreesWithTheDisk) {
    // Five arguments come before the documents, which is why 5 is subtracted below to get the
    // expected number of lines. Requiring more than 10 arguments means at least six documents.
    std::vector<std::string> args = {"--json", "-j", "4", "-o", root.sub("out", true)};
    for (const Fixture& f : fixtures)
        if (f.version == 1 && f.hasThumbnail) args.push_back(folder + "/" + f.file);
    ASSERT_GT(args.size(), 10u);

    CliRun run;
    run.args = args;
    run.tmpdir = root.sub("tmp", true);
    const CliResult r = runCli(run);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<JsonValue> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), args.size() - 5);

    for (const JsonValue& line : lines) {
        // The document is taken from the line itself, so the checks do not depend on the order in
        // which four parallel jobs report.
        const std::string document = line["document"].string;
        SCOPED_TRACE(document);
        expectCompleteLineAgreesWithDisk(line, root.sub("out"));
        const auto expected = thumbnailJpegOf(readFile(document));
        ASSERT_TRUE(expected.has_value()) << "the manifest says it has a 0x040C resource";
        // Guards the two index reads below, and also catches a resource too short for its header,
        // for which the reader returns an empty vector.
        ASSERT_GE(expected->size(), 2u);
        EXPECT_EQ((*expected)[0], 0xFF);
        EXPECT_EQ((*expected)[1], 0xD8);
        const std::string thumbnail = line["output"].string + "/" + paths::lastComponent(document) + "_thumbnail.jpg";
        EXPECT_EQ(readFile(thumbnail), *expected) << thumbnail;
    }
    // The run had this folder as its temporary directory and must leave nothing behind in it.
    EXPECT_TRUE(listFolder(root.sub("tmp")).empty());
}

TEST_F(RealFixtures, VersionTwoDocumentsAreRepaired) {
    std::vector<std::string> args = {"--json", "-o", root.sub("out", true)};
    for (const Fixture& f : fixtures)
        if (f.version == 2) args.push_back(folder + "/" + f.file);
    // Three arguments come first here, so this asks for at least one version 2 document.
    ASSERT_GT(args.size(), 3u);

    CliRun run;
    run.args = args;
    run.tmpdir = root.sub("tmp", true);
    const CliResult r = runCli(run);
    EXPECT_EQ(r.exitCode, 0);
    for (const JsonValue& line : jsonLines(r.out)) EXPECT_EQ(line["outcome"].string, "complete") << line["document"].string;
    // One entry per document in the output folder. This also covers documents without a line,
    // which the loop above would not notice.
    EXPECT_EQ(listFolder(root.sub("out")).size(), args.size() - 3);
}

}  // namespace
}  // namespace belvix::testing
