// The plug-in's dynamic symbol table holds exactly the names alsa-lib and
// the host look up, nothing of its insides. nm reads any ELF, so the same
// test serves a cross-built library.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#ifndef TARSELALSA_NM
#define TARSELALSA_NM "nm"
#endif

TEST(exported_symbols, are_exactly_the_plugin_interface)
{
    std::string command = std::string(TARSELALSA_NM) +
                          " -D --defined-only '" TARSELALSA_PLUGIN_PATH "' 2>&1";
    FILE *nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::string output;
    char buf[512];
    while (fgets(buf, sizeof buf, nm))
        output += buf;
    ASSERT_EQ(pclose(nm), 0) << command << "\n" << output;

    std::set<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string address, type, name;
        if (words >> address >> type >> name)
            names.insert(name.substr(0, name.find('@')));  // drop a version suffix
    }
    const std::set<std::string> expected = {
        "_snd_pcm_scope_tarselalsa_open", "snd_pcm_scope_tarselalsa_open",
        "level_ops", "meter_output", "spectrum_output", "meter_enabled",
        "spectrum_enabled", "num_meters", "num_scopes", "meter", "spectrum",
    };
    EXPECT_EQ(names, expected) << output;
}
