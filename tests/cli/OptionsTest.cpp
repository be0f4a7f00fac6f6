// The command line: every accepted spelling and every usage error.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>

#include "cli/Options.h"
#include "engine/LayerThreads.h"

namespace belvix::cli {
namespace {

// One command line and the options it must produce. A jobs value of 0 stands for a line without
// -j, since 0 is refused when given explicitly.
struct AcceptedCase {
    std::vector<std::string> args;
    std::string outputDir;
    bool json;
    bool quiet;
    unsigned jobs;
    std::vector<std::string> documents;
};

TEST(CommandLine, AcceptedSpellings) {
    // In a bundle, the first option that takes a value ends it: -qoout is -q and then -o with
    // "out", while -qvo has nothing left after the o and takes the next argument. These cases only
    // show that -v is accepted; its effect is checked with the long options.
    const std::vector<AcceptedCase> cases = {
        {{"a.psd"}, ".", false, false, 0, {"a.psd"}},
        {{"-o", "out", "--json", "-q", "-j", "3", "a.psd", "b.pdd"}, "out", true, true, 3, {"a.psd", "b.pdd"}},
        {{"-oout", "-j4", "a.psd"}, "out", false, false, 4, {"a.psd"}},
        {{"--output=out", "--jobs=2", "--quiet", "a.psd"}, "out", false, true, 2, {"a.psd"}},
        {{"--output", "o u t", "--jobs", "1024", "a.psd"}, "o u t", false, false, 1024, {"a.psd"}},
        // Options may follow documents; after "--" everything is a document.
        {{"a.psd", "-q", "--", "-j", "--json"}, ".", false, true, 0, {"a.psd", "-j", "--json"}},
        {{"-"}, ".", false, false, 0, {"-"}},
        // Short options bundled, the value of the last from the rest or the next argument.
        {{"-qj2", "a.psd"}, ".", false, true, 2, {"a.psd"}},
        {{"-qvo", "out", "a.psd"}, "out", false, true, 0, {"a.psd"}},
        {{"-qoout", "a.psd"}, "out", false, true, 0, {"a.psd"}},
    };
    for (const AcceptedCase& c : cases) {
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // An empty error is the sign of success, so the options are compared only after this
        // holds.
        ASSERT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.options.outputDir, c.outputDir);
        EXPECT_EQ(parsed.options.json, c.json);
        EXPECT_EQ(parsed.options.quiet, c.quiet);
        EXPECT_EQ(parsed.options.jobs, c.jobs);
        EXPECT_EQ(parsed.options.documents, c.documents);
    }
}

TEST(CommandLine, UsageErrors) {
    // The numeric cases sit just outside the accepted ranges: 1 to 1024 for jobs and 1 to 64 for
    // threads, whose upper ends are accepted in other tests here. In the -qj case the j takes
    // "a.psd" as its number, and the final -o has no value either.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-q", "--json"},  // options but no document
        {"-x", "a.psd"},
        {"--jsonx", "a.psd"},
        {"-o"},
        {"a.psd", "-o"},
        {"-o", "", "a.psd"},
        {"--output=", "a.psd"},
        {"-j"},
        {"-j", "0", "a.psd"},
        {"-j", "-1", "a.psd"},
        {"-j", "two", "a.psd"},
        {"-j", "1025", "a.psd"},
        {"-j", "99999999999", "a.psd"},
        {"-j4x", "a.psd"},
        {"-qx", "a.psd"},
        {"-qj", "a.psd", "-o"},
        {"--json=yes", "a.psd"},
        {"--progress=sometimes", "a.psd"},
        {"--work-dir", "", "a.psd"},
        {"--work-dir"},
        {"-t", "0", "a.psd"},
        {"-t", "65", "a.psd"},
        {"--threads=", "a.psd"},
        {"-t"},
    };
    for (const auto& args : cases) {
        // Only the presence of an error is checked, so messages can be reworded freely.
        EXPECT_NE(parseCommandLine(args).error, "") << ::testing::PrintToString(args);
    }
}

TEST(CommandLine, LongOnlyOptions) {
    const Options o = parseCommandLine({"--work-dir=w", "--progress=never", "--verbose", "a.psd"}).options;
    EXPECT_EQ(o.workDir, "w");
    EXPECT_EQ(o.progress, ProgressWhen::Never);
    EXPECT_TRUE(o.verbose);
    // The value of --progress is optional and can be given only after an equals sign. Without one
    // it means Always, and the next argument is left to be a document, whereas --work-dir takes
    // the next argument as its value.
    EXPECT_EQ(parseCommandLine({"--progress", "a.psd"}).options.progress, ProgressWhen::Always);
    EXPECT_EQ(parseCommandLine({"--work-dir", "w", "a.psd"}).options.workDir, "w");
    EXPECT_EQ(parseCommandLine({"a.psd"}).options.progress, ProgressWhen::Auto);
}

TEST(CommandLine, ThreadsPerDocument) {
    const struct {
        std::vector<std::string> args;
        unsigned threads;
    } cases[] = {
        {{"a.psd"}, 0},  // the default: the cores shared among the jobs
        {{"-t", "1", "a.psd"}, 1},
        {{"-qt8", "a.psd"}, 8},
        {{"--threads=64", "-j2", "a.psd"}, 64},
        {{"--threads", "3", "a.psd"}, 3},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        ASSERT_EQ(parsed.error, "") << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.options.threads, c.threads) << ::testing::PrintToString(c.args);
    }
    // The default shares the cores: at most 8 for one document, never 0.
    const unsigned cores = usableCores();
    EXPECT_EQ(defaultLayerThreads(1), std::min(8u, cores));
    EXPECT_EQ(defaultLayerThreads(cores), 1u);
    EXPECT_EQ(defaultLayerThreads(4 * cores + 1), 1u);
    EXPECT_EQ(defaultLayerThreads(2), std::max(1u, std::min(8u, cores / 2)));
}

// Under taskset (or a container's cpuset) the default counts the cores the
// process may use, not the machine's.
TEST(CommandLine, DefaultThreadsFollowTheCoresTheProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // The one core is picked from the current mask instead of assuming core 0, which a cpuset may
    // exclude; asking for a core outside the set would make sched_setaffinity fail.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned cores = usableCores();
    const unsigned threads = defaultLayerThreads(1);
    // Both values are read into locals first, so the old mask is back before anything is compared
    // and later tests in this process are not left on a single core.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(cores, 1u);
    EXPECT_EQ(threads, 1u);
}

// Without one of these options an empty document list is a usage error, so the parser has to let
// them through before it complains about that.
TEST(CommandLine, HelpAndVersionNeedNoDocument) {
    EXPECT_TRUE(parseCommandLine({"--help"}).options.help);
    EXPECT_TRUE(parseCommandLine({"-h"}).options.help);
    EXPECT_TRUE(parseCommandLine({"--version"}).options.version);
    EXPECT_EQ(parseCommandLine({"--version"}).error, "");
}

}  // namespace
}  // namespace belvix::cli
