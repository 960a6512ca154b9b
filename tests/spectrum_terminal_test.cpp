// SPDX-License-Identifier: MIT
// When the spectrum window uses colour.
#include "spectrum_terminal.h"

#include <gtest/gtest.h>

namespace {

// Checks colour_wanted() against a table, one test per row. Each row holds the three settings
// passed to the function, with nullptr for one that is not set, and the expected answer.
struct colour_case {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores: xterm_256color for xterm-256color.
    const char *name;
    const char *term;
    const char *colorterm;
    const char *no_color;
    bool wanted;
};

class colour : public ::testing::TestWithParam<colour_case> {};

TEST_P(colour, follows_the_terminal_type_and_no_color)
{
    const colour_case &c = GetParam();
    EXPECT_EQ(spectrum_view::colour_wanted(c.term, c.colorterm, c.no_color), c.wanted);
}

// The rows also fix which setting wins: colorterm brings colour to an unknown terminal type but
// not to dumb, and a non-empty no_color turns it off even where both others ask for it.
INSTANTIATE_TEST_SUITE_P(
    terminals, colour,
    ::testing::Values(colour_case{"xterm", "xterm", nullptr, nullptr, true},
                      colour_case{"xterm_256color", "xterm-256color", nullptr, nullptr, true},
                      colour_case{"tmux", "tmux-256color", nullptr, nullptr, true},
                      colour_case{"screen", "screen", nullptr, nullptr, true},
                      colour_case{"linux_console", "linux", nullptr, nullptr, true},
                      colour_case{"unknown_with_colorterm", "weird", "truecolor", nullptr, true},
                      colour_case{"empty_no_color_counts_as_unset", "xterm", nullptr, "", true},
                      colour_case{"no_color", "xterm-256color", "truecolor", "1", false},
                      colour_case{"dumb", "dumb", nullptr, nullptr, false},
                      colour_case{"dumb_even_with_colorterm", "dumb", "truecolor", nullptr, false},
                      colour_case{"vt100", "vt100", nullptr, nullptr, false},
                      colour_case{"no_term", nullptr, nullptr, nullptr, false},
                      colour_case{"empty_term", "", nullptr, nullptr, false}),
    [](const ::testing::TestParamInfo<colour_case> &c) { return std::string(c.param.name); });

} // namespace
