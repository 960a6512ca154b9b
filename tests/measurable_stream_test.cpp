// SPDX-License-Identifier: MIT
// Reading the meter's slave's access from the meter's dump, on excerpts of
// dumps alsa-lib writes (aplay -v shows the same text).
#include "measurable_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The meter's own setup, which every dump starts with; its access is never
// the slave's.
const std::string meter_setup = "Meter PCM\n"
                                "Its setup is:\n"
                                "  stream       : PLAYBACK\n"
                                "  access       : RW_INTERLEAVED\n"
                                "  format       : S16_LE\n"
                                "  channels     : 2\n";

std::string slave_setup(const std::string &access)
{
    return "Its setup is:\n"
           "  stream       : PLAYBACK\n"
           "  access       : " +
           access +
           "\n"
           "  format       : S16_LE\n"
           "  channels     : 2\n";
}

struct dump_case {
    const char *name;
    std::string dump;
    std::optional<snd_pcm_access_t> access; // nullopt: the dump does not say
};

void PrintTo(const dump_case &c, std::ostream *os) { *os << c.name; }

class slave_access_in_dump : public testing::TestWithParam<dump_case> {};

TEST_P(slave_access_in_dump, is_the_first_access_after_the_slave_line)
{
    const dump_case &c = GetParam();
    // No case finds this one: it stays unless the parser found another.
    const snd_pcm_access_t untouched = SND_PCM_ACCESS_MMAP_COMPLEX;
    snd_pcm_access_t access = untouched;
    bool found = ::slave_access_in_dump(c.dump.c_str(), &access);
    ASSERT_EQ(found, c.access.has_value());
    if (c.access) {
        EXPECT_EQ(access, *c.access);
    } else {
        EXPECT_EQ(access, untouched);
    }
}

const std::string null_slave = "Slave: Null PCM\n";

INSTANTIATE_TEST_SUITE_P(
    excerpts, slave_access_in_dump,
    testing::Values(
        dump_case{"null_slave", meter_setup + null_slave + slave_setup("MMAP_INTERLEAVED"),
                  SND_PCM_ACCESS_MMAP_INTERLEAVED},
        // A multi's bindings stand between its name and its setup, and its
        // own slaves, with other accesses, follow.
        dump_case{"multi_slave_with_slaves_of_its_own",
                  meter_setup + "Slave: Multi PCM\n" + "  Channel bindings:\n" +
                      "    0: slave 0, channel 0\n" + "    1: slave 1, channel 0\n" +
                      slave_setup("MMAP_NONINTERLEAVED") + "Slave #0: Null PCM\n" +
                      slave_setup("MMAP_INTERLEAVED"),
                  SND_PCM_ACCESS_MMAP_NONINTERLEAVED},
        dump_case{"plug_slave",
                  meter_setup + "Slave: Plug PCM: Null PCM\n" + slave_setup("MMAP_INTERLEAVED"),
                  SND_PCM_ACCESS_MMAP_INTERLEAVED},
        dump_case{"read_write_non_interleaved",
                  meter_setup + "Slave: Hooks PCM\n" + slave_setup("RW_NONINTERLEAVED"),
                  SND_PCM_ACCESS_RW_NONINTERLEAVED},
        dump_case{"access_line_ends_the_text",
                  meter_setup + null_slave + "Its setup is:\n  access       : MMAP_NONINTERLEAVED",
                  SND_PCM_ACCESS_MMAP_NONINTERLEAVED},
        dump_case{"no_slave_line", meter_setup, std::nullopt},
        dump_case{"slave_not_set_up", meter_setup + null_slave, std::nullopt},
        dump_case{"access_nobody_knows", meter_setup + null_slave + slave_setup("MMAP_SIDEWAYS"),
                  std::nullopt},
        // The name must be whole: a known name followed by more is unknown.
        dump_case{"access_name_with_more_after_it",
                  meter_setup + null_slave + slave_setup("MMAP_INTERLEAVED2"), std::nullopt},
        dump_case{"access_line_without_a_colon",
                  meter_setup + null_slave + "Its setup is:\n  access MMAP_INTERLEAVED\n" +
                      "  format       : S16_LE\n",
                  std::nullopt},
        dump_case{"empty", "", std::nullopt}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
