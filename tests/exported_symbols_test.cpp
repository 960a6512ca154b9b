// SPDX-License-Identifier: MIT
// What the built plug-in shows every program that loads it: its dynamic
// symbol table holds exactly the names alsa-lib and the host look up,
// nothing of its insides, and it needs no C++ runtime. nm and readelf read
// any ELF, so the same tests serve a cross-built library.
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef TARSELALSA_NM
#define TARSELALSA_NM "nm"
#endif
#ifndef TARSELALSA_READELF
#define TARSELALSA_READELF "readelf"
#endif

namespace {

// Standard output and error of the program, and whether it exited with 0.
bool run_tool(const std::vector<std::string> &argv, std::string &output)
{
    tarselalsa_test::temp_dir dir;
    tarselalsa_test::run_result result =
        tarselalsa_test::run(argv, {}, std::chrono::seconds(60), dir.file("tool.log"));
    output = result.output;
    return result.ok();
}

} // namespace

TEST(exported_symbols, are_exactly_the_plugin_interface)
{
    const std::vector<std::string> command{TARSELALSA_NM, "-D", "--defined-only",
                                           TARSELALSA_PLUGIN_PATH};
    std::string output;
    ASSERT_TRUE(run_tool(command, output)) << command[0] << "\n"
                                           << output;

    std::set<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string address, type, name;
        if (words >> address >> type >> name)
            names.insert(name.substr(0, name.find('@'))); // drop a version suffix
    }
    const std::set<std::string> expected = {
        "_snd_pcm_scope_tarselalsa_open",
        "snd_pcm_scope_tarselalsa_open",
        "level_ops",
        "meter_output",
        "spectrum_output",
        "meter_enabled",
        "spectrum_enabled",
        "num_meters",
        "num_scopes",
        "meter",
        "spectrum",
    };
    EXPECT_EQ(names, expected) << output;
}

// One std::string or iostream in src/ would pull libstdc++ (and its static
// constructors) into every program that plays through the meter; only the
// toolchain's defaults would notice otherwise.
TEST(plugin_dependencies, include_no_cpp_runtime)
{
#ifdef TARSELALSA_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer runtimes the instrumented plug-in needs bring "
                    "libstdc++ with them; the plain and ARM builds check this";
#endif
    const std::vector<std::string> command{TARSELALSA_READELF, "-d", TARSELALSA_PLUGIN_PATH};
    std::string output;
    ASSERT_TRUE(run_tool(command, output)) << command[0] << "\n"
                                           << output;

    std::set<std::string> needed;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") == std::string::npos)
            continue;
        auto open = line.find('[');
        auto close = line.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            needed.insert(line.substr(open + 1, close - open - 1));
    }
    ASSERT_FALSE(needed.empty()) << output;
    for (const std::string &library : needed)
        EXPECT_EQ(library.find("libstdc++"), std::string::npos) << library;
}
