// SPDX-License-Identifier: MIT
// tarselalsa-spectrum's command line: [--bands N] [--max M] [PIPE].
#include "spectrum_options.h"

#include <gtest/gtest.h>

namespace {

using spectrum_view::parse_command_line;

// One accepted command line and the exact result it must give. An empty optional means the option
// or pipe was not given, so the parser has to leave it unset and not fill in a default.
struct good_case {
    const char *name;
    std::vector<std::string> args;
    std::optional<unsigned> bands;
    std::optional<std::uint32_t> max;
    std::optional<std::string> pipe;
};

class good_command_lines : public ::testing::TestWithParam<good_case> {};

TEST_P(good_command_lines, give_what_they_say_and_nothing_else)
{
    const good_case &c = GetParam();
    const auto parsed = parse_command_line(c.args);
    // An empty error string is what marks success, so it is checked along with the values.
    EXPECT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.help);
    EXPECT_EQ(parsed.bands, c.bands);
    EXPECT_EQ(parsed.max, c.max);
    EXPECT_EQ(parsed.pipe, c.pipe);
}

// 256 and 65535 are the largest values accepted. After "--" an argument is taken as the pipe even
// if it starts with dashes, so {"--", "--bands"} names a pipe called "--bands". A repeated option
// overrides the earlier one, unlike a second pipe, which is an error.
INSTANTIATE_TEST_SUITE_P(
    forms, good_command_lines,
    ::testing::Values(
        good_case{"nothing", {}, {}, {}, {}},
        good_case{"a_pipe", {"/tmp/s"}, {}, {}, "/tmp/s"},
        good_case{"separate_values", {"--bands", "64", "--max", "1000", "p"}, 64, 1000, "p"},
        good_case{"joined_values", {"--max=7", "--bands=1"}, 1, 7, {}},
        good_case{"the_limits", {"--bands", "256", "--max", "65535"}, 256, 65535, {}},
        good_case{"pipe_first", {"p", "--bands", "3"}, 3, {}, "p"},
        good_case{"a_pipe_that_looks_like_an_option", {"--", "--bands"}, {}, {}, "--bands"},
        good_case{"the_last_value_counts", {"--bands", "3", "--bands", "4"}, 4, {}, {}}),
    [](const ::testing::TestParamInfo<good_case> &c) { return std::string(c.param.name); });

struct bad_case {
    const char *name;
    std::vector<std::string> args;
};

class bad_command_lines : public ::testing::TestWithParam<bad_case> {};

TEST_P(bad_command_lines, are_refused_with_a_reason)
{
    // Only the presence of a reason is checked, so its wording can change freely.
    EXPECT_NE(parse_command_line(GetParam().args).error, "");
}

// 257 and 65536 are one past the limits, and the long row of nines is too big even for 64 bits, so
// it must not wrap into range. "-3", "+5" and "30x" are forms that strtoul would take, in whole or
// in part; here a value has to be digits only.
INSTANTIATE_TEST_SUITE_P(
    forms, bad_command_lines,
    ::testing::Values(bad_case{"two_pipes", {"a", "b"}},
                      bad_case{"unknown_option", {"--rate", "1"}},
                      bad_case{"short_unknown_option", {"-b"}},
                      bad_case{"bands_without_a_value", {"--bands"}},
                      bad_case{"no_bands", {"--bands", "0"}},
                      bad_case{"too_many_bands", {"--bands", "257"}},
                      bad_case{"negative_bands", {"--bands", "-3"}},
                      bad_case{"bands_not_a_number", {"--bands", "30x"}},
                      bad_case{"bands_empty", {"--bands="}},
                      bad_case{"max_zero", {"--max", "0"}},
                      bad_case{"max_too_large", {"--max", "65536"}},
                      bad_case{"max_far_too_large", {"--max", "99999999999999999999999"}},
                      bad_case{"max_with_a_sign", {"--max", "+5"}},
                      bad_case{"help_with_a_value", {"--help=1"}}),
    [](const ::testing::TestParamInfo<bad_case> &c) { return std::string(c.param.name); });

TEST(command_line, asks_for_help_with_help_or_h)
{
    EXPECT_TRUE(parse_command_line({"--help"}).help);
    EXPECT_TRUE(parse_command_line({"-h"}).help);
    // A pipe given first does not stop the search for options.
    EXPECT_TRUE(parse_command_line({"p", "--help"}).help);
}

} // namespace
