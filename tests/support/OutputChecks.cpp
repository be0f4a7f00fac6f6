/*
 * Reads the tool's output one line at a time and compares what it claims with the disk. Both
 * jsonLines and jsonSummary go through everyLine, so the two share one view of what a line is and
 * differ only in what they do with a closing summary. A test then hands single lines to
 * expectCompleteLineAgreesWithDisk, which takes the paths from the line and looks up each file
 * itself. Problems are reported as test failures, not as return values.
 */
#include "support/OutputChecks.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

#include "platform/Files.h"
#include "support/FileContents.h"

namespace belvix::testing {

namespace {

// A malformed line is reported and left out, and reading goes on, so one bad line does not hide
// the ones after it. An empty line counts as malformed too, if parseJson rejects it.
std::vector<JsonValue> everyLine(const std::string& out) {
    std::vector<JsonValue> lines;
    std::istringstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        std::string error;
        auto value = parseJson(text, &error);
        EXPECT_TRUE(value.has_value()) << "not JSON (" << error << "): " << text;
        if (value) lines.push_back(std::move(*value));
    }
    return lines;
}

bool isSummary(const JsonValue& line) { return line.keys() == std::vector<std::string>{"summary"}; }

}  // namespace

std::vector<JsonValue> jsonLines(const std::string& out) {
    std::vector<JsonValue> lines = everyLine(out);
    if (!lines.empty() && isSummary(lines.back())) lines.pop_back();
    // Only the last line was taken off above, so a summary anywhere earlier, or a second one,
    // fails here.
    for (const JsonValue& line : lines) EXPECT_FALSE(isSummary(line)) << "the summary comes last";
    return lines;
}

std::optional<JsonValue> jsonSummary(const std::string& out) {
    std::vector<JsonValue> lines = everyLine(out);
    if (lines.empty() || !isSummary(lines.back())) return std::nullopt;
    return lines.back()["summary"];
}

void expectCompleteLineAgreesWithDisk(const JsonValue& line, const std::string& outputParent) {
    const std::vector<std::string> keys{"document", "outcome", "files", "totalFilesSize", "output"};
    // Key order counts, because the vectors are compared element by element. ASSERT leaves only
    // this function; the calling test runs on.
    ASSERT_EQ(line.keys(), keys);
    ASSERT_EQ(line["outcome"].string, "complete");
    const std::string document = line["document"].string;
    const std::string output = line["output"].string;
    EXPECT_EQ(paths::parent(output), outputParent);
    // Named after the document; a long name is shortened to leave room for
    // ".recovered-N" (its start kept).
    const std::string name = paths::lastComponent(document);
    // A name of 239 bytes still fits (239 + 16 = 255) and must appear whole; from 240 on only its
    // first 200 bytes are required.
    const std::string expectedStart = name.size() + 16 <= 255 ? name + ".recovered" : name.substr(0, 200);
    EXPECT_EQ(paths::lastComponent(output).rfind(expectedStart, 0), 0u) << output;
    EXPECT_NE(paths::lastComponent(output).find(".recovered"), std::string::npos) << output;

    std::vector<std::string> listed;
    uint64_t total = 0;
    int number = 1;
    for (const JsonValue& file : line["files"].array) {
        const std::vector<std::string> fileKeys{"fileNumber", "fileName", "fileSize", "filePath", "layerName", "kind"};
        EXPECT_EQ(file.keys(), fileKeys);
        const std::string path = file["filePath"].string;
        // The kind follows from the name; only layer and mask files name a layer.
        const std::string kind = file["kind"].string;
        const std::string name = file["fileName"].string;
        const auto endsWith = [&](const std::string& tail) {
            return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
        };
        // Endings are tested before beginnings: a document called "layers" yields
        // "layers_thumbnail", which must count as a thumbnail and not as a layer. A name matching
        // no branch leaves the kind unchecked.
        if (endsWith("_repaired")) {
            EXPECT_EQ(kind, "composite");
        } else if (endsWith("_layered")) {
            EXPECT_EQ(kind, "layered");
        } else if (endsWith("_thumbnail")) {
            EXPECT_EQ(kind, "thumbnail");
        } else if (name.rfind("layer", 0) == 0) {
            EXPECT_EQ(kind, "layer");
        } else if (name.rfind("mask", 0) == 0) {
            EXPECT_EQ(kind, "mask");
        }
        if (kind != "layer" && kind != "mask") {
            EXPECT_EQ(file["layerName"].string, "") << name;
        }
        EXPECT_EQ(paths::parent(path), output);
        EXPECT_EQ(file["fileNumber"].string, std::to_string(number++));
        EXPECT_EQ(file["fileName"].string, paths::deletingExtension(paths::lastComponent(path)));
        EXPECT_TRUE(files::exists(path)) << path;
        const auto size = static_cast<uint64_t>(files::size(path));
        // The line gives whole KiB rounded down, as a string: 2047 bytes is "1". The total below
        // adds exact bytes, so it can't be derived from these rounded figures.
        EXPECT_EQ(file["fileSize"].string, std::to_string(size >> 10)) << path;
        total += size;
        listed.push_back(paths::lastComponent(path));
    }
    // The comparison is by position, so the names are put in sorted order first.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listFolder(output), listed) << "the output folder holds exactly the listed files";
    EXPECT_EQ(line["totalFilesSize"].numberText, std::to_string(total));
}

}  // namespace belvix::testing
