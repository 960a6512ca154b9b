// SPDX-License-Identifier: MIT
// The spectrum window's settings looked up the way a player's alsa-lib
// finds the scope: real configuration files, named by ALSA_CONFIG_PATH,
// loaded and layered by alsa-lib itself.
#include "spectrum_alsa_configuration.h"

#include "alsa_messages.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace spectrum_view;

// Truncates any file already there, so a second lookup in the same test replaces the first one's
// text. The temporary stream closes at the end of the statement, so the text is on disk before
// alsa-lib opens the file.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// GoogleTest builds a new fixture for each test, so the directory is shared only by lookups within
// one test.
class configuration : public ::testing::Test {
protected:
    // A top file laid out like alsa.conf: it loads a conf.d directory and
    // then the user's file through alsa-lib's load hook.
    configuration_lookup look_up(const std::string &installed, const std::string &user = "")
    {
        // On a second lookup in the same test the directory already exists; mkdir then fails with
        // EEXIST, and the ignored result does no harm.
        mkdir(dir_.file("conf.d").c_str(), 0755);
        write_file(dir_.file("conf.d/60-tarselalsa.conf"), installed);
        write_file(dir_.file("asoundrc"), user);
        // The order matters: conf.d is loaded first and asoundrc second, so that the user's
        // assignments land on top of the installed ones.
        write_file(dir_.file("alsa.conf"), "@hooks [ { func load files [ \"" + dir_.file("conf.d") +
                                               "\" \"" + dir_.file("asoundrc") +
                                               "\" ] errors false } ]\n");
        return look_up_top(dir_.file("alsa.conf"));
    }

    configuration_lookup look_up_top(const std::string &top)
    {
        // The variable is process-wide, so it is set just for the lookup and removed before
        // returning; later tests do not inherit a path into this test's directory.
        setenv("ALSA_CONFIG_PATH", top.c_str(), 1);
        configuration_lookup found = look_up_alsa_configuration();
        unsetenv("ALSA_CONFIG_PATH");
        return found;
    }

    tarselalsa_test::temp_dir dir_;
};

TEST_F(configuration, without_the_scope_node_is_the_documented_defaults)
{
    // The file is valid and merely lacks the node, which is why no note is expected along with the
    // defaults.
    const auto found = look_up("pcm.something { type null }\n");
    EXPECT_FALSE(found.found);
    EXPECT_TRUE(found.notes.empty());
    EXPECT_EQ(found.settings.pipe, "/tmp/tarselalsa-spectrum");
    EXPECT_EQ(found.settings.bands, 30u);
    EXPECT_EQ(found.settings.max, 100u);
    EXPECT_TRUE(found.settings.log_f);
    EXPECT_TRUE(found.settings.log_y);
}

TEST_F(configuration, takes_the_pipe_bands_max_and_scales_from_the_scope_node)
{
    // Every value checked below differs from its default, so a key that was ignored would show.
    // The node also holds keys with no matching check, such as meter and smoothing_factor, and
    // these must not produce notes.
    const auto found = look_up(
        "pcm_scope.tarselalsa {\n type tarselalsa\n meter \"/tmp/levels\"\n"
        " spectrum \"/run/spectrum\"\n spectrum_max 1000\n spectrum_size 64\n"
        " logarithmic_frequency 0\n logarithmic_amplitude 0\n smoothing_factor 20\n}\n");
    EXPECT_TRUE(found.found);
    EXPECT_TRUE(found.notes.empty());
    EXPECT_EQ(found.settings.pipe, "/run/spectrum");
    EXPECT_EQ(found.settings.bands, 64u);
    EXPECT_EQ(found.settings.max, 1000u);
    EXPECT_FALSE(found.settings.log_f);
    EXPECT_FALSE(found.settings.log_y);
    EXPECT_FALSE(found.no_pipe);
    EXPECT_FALSE(found.no_bands);
}

TEST_F(configuration, lets_the_users_file_override_the_installed_one_key_by_key)
{
    // The second file assigns one key by its dotted path. The size goes from 30 to 12 while the
    // pipe, which is not the default one, survives, so the node is merged and not replaced.
    const auto found = look_up(
        "pcm_scope.tarselalsa { type tarselalsa spectrum \"/tmp/a\" spectrum_size 30 }\n",
        "pcm_scope.tarselalsa.spectrum_size 12\n");
    EXPECT_EQ(found.settings.pipe, "/tmp/a");
    EXPECT_EQ(found.settings.bands, 12u);
}

TEST_F(configuration, replaces_values_the_way_the_plug_in_does)
{
    const auto found = look_up(
        "pcm_scope.tarselalsa { spectrum_size 300 spectrum_max -1 logarithmic_frequency -1 "
        "logarithmic_amplitude 7 }\n");
    // Too large a size is capped, 300 becoming 256, while a negative maximum falls back to the
    // default 100.
    EXPECT_EQ(found.settings.bands, 256u);
    EXPECT_EQ(found.settings.max, 100u);
    EXPECT_TRUE(found.settings.log_f);
    EXPECT_TRUE(found.settings.log_y);
    // A negative size gives the default 30, unlike 0, which turns the output off.
    EXPECT_EQ(look_up("pcm_scope.tarselalsa { spectrum_size -5 }\n").settings.bands, 30u);
}

TEST_F(configuration, says_when_the_node_turns_the_spectrum_output_off)
{
    // An empty pipe name and a size of zero each raise their own flag and leave the other clear.
    const auto no_pipe = look_up("pcm_scope.tarselalsa { spectrum \"\" }\n");
    EXPECT_TRUE(no_pipe.no_pipe);
    EXPECT_FALSE(no_pipe.no_bands);
    const auto no_bands = look_up("pcm_scope.tarselalsa { spectrum_size 0 }\n");
    EXPECT_TRUE(no_bands.no_bands);
    EXPECT_FALSE(no_bands.no_pipe);
}

TEST_F(configuration, notes_keys_of_the_wrong_type_and_uses_the_defaults_for_them)
{
    const auto found = look_up(
        "pcm_scope.tarselalsa { spectrum 5 spectrum_size \"many\" spectrum_max 50 }\n");
    ASSERT_EQ(found.notes.size(), 2u);
    // The trailing space in the searched text keeps this from matching the note about
    // spectrum_size.
    EXPECT_NE(found.notes[0].find("pcm_scope.tarselalsa.spectrum "), std::string::npos)
        << found.notes[0];
    EXPECT_NE(found.notes[1].find("pcm_scope.tarselalsa.spectrum_size"), std::string::npos)
        << found.notes[1];
    EXPECT_EQ(found.settings.pipe, "/tmp/tarselalsa-spectrum");
    EXPECT_EQ(found.settings.bands, 30u);
    EXPECT_EQ(found.settings.max, 50u);
    // Here the node itself is a string, so a single note covers it and the defaults apply.
    const auto not_compound = look_up("pcm_scope.tarselalsa \"x\"\n");
    ASSERT_EQ(not_compound.notes.size(), 1u);
    EXPECT_EQ(not_compound.settings.bands, 30u);
}

TEST_F(configuration, that_alsa_lib_cannot_load_leaves_the_defaults_with_a_note)
{
    tarselalsa_test::alsa_messages messages; // alsa-lib's own complaint
    // The closing brace is missing, so parsing fails. The size 12 read before that point must not
    // leak into the result, which stays at 30.
    write_file(dir_.file("broken.conf"), "pcm_scope.tarselalsa { spectrum_size 12 \n");
    const auto found = look_up_top(dir_.file("broken.conf"));
    ASSERT_EQ(found.notes.size(), 1u);
    EXPECT_NE(found.notes[0].find("cannot load the ALSA configuration"), std::string::npos);
    EXPECT_EQ(found.settings.bands, 30u);
    // And the next lookup reads a good configuration again.
    EXPECT_EQ(look_up("pcm_scope.tarselalsa { spectrum_size 12 }\n").settings.bands, 12u);
}

} // namespace
