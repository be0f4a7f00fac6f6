// What the terminal is shown: names quoted as ls quotes them (control
// characters never raw, in layer names neither), sizes for people, the
// results table and the summary line.
#include <gtest/gtest.h>

#include "cli/Console.h"
#include "cli/TerminalText.h"
#include "support/FileContents.h"
#include "support/TempFolder.h"

namespace belvix::cli {
namespace {

// The table covers the three ways a name comes out: bare when nothing in it needs quoting, in
// single quotes when a space, $, * or quote does, and as $'...' once a byte has to be escaped. A
// quote inside plain single quotes closes them, adds \' and opens them again; inside $'...' it is
// just \'. Bytes without a short escape are written in octal, so 0x1b becomes \033 and 0xE9
// becomes \351.
TEST(TerminalText, NamesAreQuotedAsLsQuotesThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain-name_1.psd", "plain-name_1.psd"},
        {"\xE5\x86\x99\xE7\x9C\x9F.psd", "\xE5\x86\x99\xE7\x9C\x9F.psd"},  // UTF-8 is shown as it is
        {"layer0_image .psd", "'layer0_image .psd'"},
        {"it's.psd", "'it'\\''s.psd'"},
        {"a$b*.psd", "'a$b*.psd'"},
        {"a\nb.psd", "$'a\\nb.psd'"},
        {"\x1b[31mred.psd", "$'\\033[31mred.psd'"},  // no escape sequence reaches the terminal
        {"tab\there", "$'tab\\there'"},
        {"caf\xE9.psd", "$'caf\\351.psd'"},  // not UTF-8
        {"quote'\n", "$'quote\\'\\n'"},
        {"", "''"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(quotedName(name), shown) << name;
}

TEST(TerminalText, SizesForPeople) {
    // Bytes are shown as they are up to 1023, then with one rounded decimal: 2355 / 1024 = 2.2998
    // gives 2.3 KiB.
    const std::pair<uint64_t, std::string> cases[] = {
        {0, "0 B"}, {1, "1 B"}, {954, "954 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {2355, "2.3 KiB"},
        {1048576, "1.0 MiB"}, {5368709120ull, "5.0 GiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(humanSize(bytes), text) << bytes;
}

TEST(ResultsTable, RealNamesQuotedAndHumanSizes) {
    testing::TempFolder tmp;
    const std::string folder = tmp.sub("a b.psd.recovered", true);
    // The result holds no byte counts, so the sizes in the table come from these files and they
    // must exist.
    testing::writeFile(folder + "/a b.psd_repaired.psd", std::vector<uint8_t>(2355, 1));
    testing::writeFile(folder + "/layer0_image .psd", std::vector<uint8_t>(7, 2));
    DocumentResult result;
    result.document = "in/a b.psd";
    result.outcome = Outcome::Complete;
    result.outputFolder = folder;
    // The File column shows the last part of the path, extension included, not the shorter name in
    // the second field.
    result.files = {{"1", "a b.psd_repaired", "2", folder + "/a b.psd_repaired.psd", "composite", ""},
                    {"2", "layer0_image ", "0", folder + "/layer0_image .psd", "layer", "Sky \xE2\x98\x81\n"}};
    // The widths count what a terminal shows, not bytes: the cloud is three bytes but one column,
    // so the quoted layer name is 10 wide and both sizes end in the same column.
    EXPECT_EQ(Console::resultsTable(result),
              "'in/a b.psd': Repair Completed, 2 files saved in '" + folder + "'\n"
              "  No.  File                    Layer          Size\n"
              "    1  'a b.psd_repaired.psd'              2.3 KiB\n"
              "    2  'layer0_image .psd'     $'Sky \xE2\x98\x81\\n'      7 B\n");
}

TEST(ResultsTable, SummaryLine) {
    // The counts are repaired, empty, invalid and failed, in that order. Only the empty count is
    // dropped at zero.
    EXPECT_EQ(Console::summaryLine({3, 0, 1, 0}), "3 repaired, 1 invalid, 0 failed");
    EXPECT_EQ(Console::summaryLine({1, 2, 0, 1}), "1 repaired, 2 empty, 0 invalid, 1 failed");
}

}  // namespace
}  // namespace belvix::cli
