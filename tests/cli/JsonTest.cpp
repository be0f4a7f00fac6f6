// The --json line: well-formed whatever the file names hold, with the keys
// and value types other tools rely on.
#include <gtest/gtest.h>

#include "cli/Json.h"
#include "support/JsonValue.h"

namespace belvix::cli {
namespace {

using belvix::testing::parseJson;

TEST(JsonOutput, StringsSurviveARoundTrip) {
    // The length 10 given for the control-byte text is the 7 letters plus 3 bytes. It must change
    // with the text, because a larger count would take in the terminating NUL or read beyond the
    // literal.
    const std::vector<std::string> texts = {
        "",
        "plain.psd",
        "quote\" backslash\\ slash/",
        "line\nbreak\ttab\rreturn",
        std::string("control\x01\x1f\x7f", 10),
        "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA8.psd",  // é, 日本, 🎨
    };
    for (const std::string& text : texts) {
        const std::string literal = jsonString(text);
        auto parsed = parseJson(literal);
        ASSERT_TRUE(parsed) << literal;
        EXPECT_EQ(parsed->string, text) << literal;
    }
}

// Each byte that is not part of a valid sequence gets its own U+FFFD, rather than one for the
// whole broken sequence. The two bytes E6 97, a three-byte character cut short, therefore give two
// replacements, and the four bytes F4 90 80 80 give four.
TEST(JsonOutput, InvalidUtf8BecomesReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    // The first input is split into two literals because a hex escape takes in as many hex digits
    // as follow it: written together, the b would become part of the escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xFF" "b", "a" + replacement + "b"},
        {"\xC0\xAF", replacement + replacement},          // overlong "/"
        {"\xED\xA0\x80", replacement + replacement + replacement},  // a surrogate
        {"\xE6\x97", replacement + replacement},          // cut short
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // past U+10FFFF
    };
    for (const auto& [bytes, expected] : cases) {
        auto parsed = parseJson(jsonString(bytes));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->string, expected);
    }
}

TEST(JsonOutput, LineCarriesTheContractKeysAndTypes) {
    DocumentResult complete;
    complete.document = "in/photo.psd";
    complete.outcome = Outcome::Complete;
    // The records are filled by position, with the kind before the layer name, while the JSON
    // object lists layerName before kind. The space at the end of the second file name is
    // deliberate: it has to come through untrimmed.
    complete.files = {{"1", "photo.psd_repaired", "4", "/out/photo.psd.recovered/photo.psd_repaired.psd", "composite", ""},
                      {"2", "layer0_image ", "0", "/out/photo.psd.recovered/layer0_image .psd", "layer", "Sky \xE2\x98\x81"}};
    // Cut to 32 bits this would come out as 705032704. The check below compares the number's text,
    // so a form such as 5e9 would fail too.
    complete.totalFilesSize = 5000000000ULL;  // beyond 32 bits
    complete.outputFolder = "/out/photo.psd.recovered";

    auto line = parseJson(jsonLine(complete));
    ASSERT_TRUE(line);
    // Vectors compare element by element, so this fixes the order of the keys as well as their
    // presence.
    EXPECT_EQ(line->keys(), (std::vector<std::string>{"document", "outcome", "files", "totalFilesSize", "output"}));
    EXPECT_EQ((*line)["document"].string, "in/photo.psd");
    EXPECT_EQ((*line)["outcome"].string, "complete");
    ASSERT_EQ((*line)["files"].array.size(), 2u);
    const auto& second = (*line)["files"].array[1];
    EXPECT_EQ(second.keys(),
              (std::vector<std::string>{"fileNumber", "fileName", "fileSize", "filePath", "layerName", "kind"}));
    EXPECT_EQ(second["layerName"].string, "Sky \xE2\x98\x81");
    EXPECT_EQ(second["kind"].string, "layer");
    EXPECT_EQ((*line)["files"].array[0]["kind"].string, "composite");
    EXPECT_EQ((*line)["files"].array[0]["layerName"].string, "");
    // The per-file number and size are JSON strings, unlike totalFilesSize, which is a bare
    // number.
    EXPECT_EQ(second["fileNumber"].kind, belvix::testing::JsonValue::Kind::String);
    EXPECT_EQ(second["fileSize"].kind, belvix::testing::JsonValue::Kind::String);
    EXPECT_EQ(second["fileName"].string, "layer0_image ");
    EXPECT_EQ((*line)["totalFilesSize"].numberText, "5000000000");
    EXPECT_EQ((*line)["output"].string, "/out/photo.psd.recovered");
}

TEST(JsonOutput, FailedDocumentsHaveNoFilesAndNoOutput) {
    // Unrepair and SaveFailed share one word, so a reader of the line cannot tell them apart by
    // outcome alone.
    const std::vector<std::pair<Outcome, std::string>> cases = {
        {Outcome::Invalid, "invalid"},
        {Outcome::Unrepair, "unrepair"},
        {Outcome::SaveFailed, "unrepair"},
        {Outcome::Empty, "empty"},
    };
    for (const auto& [outcome, name] : cases) {
        DocumentResult result;
        result.document = "x.psd";
        result.outcome = outcome;
        auto line = parseJson(jsonLine(result));
        ASSERT_TRUE(line);
        EXPECT_EQ((*line)["outcome"].string, name);
        EXPECT_TRUE((*line)["files"].array.empty());
        EXPECT_EQ((*line)["totalFilesSize"].numberText, "0");
        // The output key is still there, holding null. As the keys come in written order, finding
        // it last also shows that no reason key follows it.
        EXPECT_TRUE((*line)["output"].isNull());
        EXPECT_EQ(line->keys().back(), "output") << "a reason only when there is one";
    }
    DocumentResult refused;
    refused.document = "x.psd";
    refused.outcome = Outcome::Invalid;
    refused.reason = "not a regular file";
    auto line = parseJson(jsonLine(refused));
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["reason"].string, "not a regular file");
}

// A name that is not UTF-8 is written with U+FFFD in its place, and then
// once more, losslessly, as base64 of its bytes.
TEST(JsonOutput, NamesThatAreNotUtf8AlsoComeAsTheirBytes) {
    DocumentResult result;
    // E9 opens a three-byte sequence in UTF-8, but a full stop follows instead of a continuation
    // byte, so just that one byte is replaced and the rest of the name stays readable.
    result.document = "in/caf\xE9.psd";  // Latin-1
    result.outcome = Outcome::Complete;
    result.files = {{"1", "caf\xE9.psd_repaired", "0", "/out/caf\xE9.psd.recovered/caf\xE9.psd_repaired.psd", "composite", ""},
                    {"2", "layer0_image", "0", "/out/caf\xE9.psd.recovered/layer0_image.psd", "layer", ""}};
    result.outputFolder = "/out/caf\xE9.psd.recovered";
    auto line = parseJson(jsonLine(result));
    ASSERT_TRUE(line);
    // A Bytes key comes directly after the text key it belongs to, and is added only for a value
    // that is not UTF-8; the keys without one keep their usual order.
    EXPECT_EQ(line->keys(), (std::vector<std::string>{"document", "documentBytes", "outcome", "files", "totalFilesSize",
                                                      "output", "outputBytes"}));
    EXPECT_EQ((*line)["document"].string, "in/caf\xEF\xBF\xBD.psd");
    EXPECT_EQ((*line)["documentBytes"].string, "aW4vY2Fm6S5wc2Q=");
    EXPECT_EQ((*line)["outputBytes"].string, "L291dC9jYWbpLnBzZC5yZWNvdmVyZWQ=");
    const auto& first = (*line)["files"].array[0];
    EXPECT_EQ(first.keys(), (std::vector<std::string>{"fileNumber", "fileName", "fileNameBytes", "fileSize", "filePath",
                                                      "filePathBytes", "layerName", "kind"}));
    // The choice is made for each value separately. The second file's own name is plain ASCII, so
    // it has no fileNameBytes, but its path runs through the folder with the E9 byte and so needs
    // filePathBytes.
    EXPECT_EQ((*line)["files"].array[1].keys(), (std::vector<std::string>{"fileNumber", "fileName", "fileSize", "filePath",
                                                                          "filePathBytes", "layerName", "kind"}));
}

}  // namespace
}  // namespace belvix::cli
