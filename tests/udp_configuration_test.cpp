// SPDX-License-Identifier: MIT
// The network output's keys through real alsa-lib configuration nodes and
// the entry, with recording outputs: what is accepted reaches the output
// as the address meant, what is not is refused with one message and opens
// nothing; and the scope calls the output it owns on every tick.
#include "alsa_config.h"
#include "alsa_messages.h"
#include "alsa_pcm.h"
#include "paced_player.h"
#include "recorded_entry.h"
#include "recording_outputs.h"
#include "tarselalsa.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using recording::output;

using udp_keys = recorded_entry;

// One row of the table below. `name` becomes the end of the test's name, so it has to be unique in
// its table and made of letters, digits and underscores.
struct accepted_case {
    const char *name;
    std::string keys;
    std::string destination; // as the output received it
    int pipe_outputs;        // inits of the meter and spectrum outputs
};

// googletest finds this by its argument's type and prints the case's name in place of the struct's
// raw bytes.
void PrintTo(const accepted_case &c, std::ostream *os) { *os << c.name; }

// Adds the table's parameter to the shared fixture, so these tests open the entry just as the
// plain TEST_F ones do.
class udp_accepted : public udp_keys, public testing::WithParamInterface<accepted_case> {};

TEST_P(udp_accepted, builds_the_output_for_that_address)
{
    const accepted_case &c = GetParam();
    // Made before the open, so that what the open reports is there to be checked.
    tarselalsa_test::alsa_messages messages;
    ASSERT_EQ(open_entry(c.keys), 0);
    EXPECT_TRUE(messages.all().empty());
    // Comparing whole vectors checks two things at once: that one network output was built, and
    // that it got this address.
    EXPECT_EQ(recording::udp_destinations(), std::vector<std::string>{c.destination});
    // Tells the pipe outputs apart from the network one: "udp" alone expects 0, M beside it 1, M
    // and S together 2.
    EXPECT_EQ(static_cast<int>(recording::inits().size()), c.pipe_outputs);
    // An accepted configuration also leaves its scope on the PCM, under the name "level".
    EXPECT_NE(snd_pcm_meter_search_scope(pcm_.get(), "level"), nullptr);
}

// Both end in a space, so further keys can be appended directly.
const std::string M = "meter \"/run/m\" ";
const std::string S = "spectrum \"/run/s\" ";

// The expected text is the address as understood, not as typed: port "011988" arrives as 11988,
// read as decimal despite its leading zero. 65535 is the highest port a 16-bit field holds. Where
// `udp` is given twice, one output is expected, for the second address. The function at the end
// turns `name` into the test's name, as in
// keys/udp_accepted.builds_the_output_for_that_address/highest_port.
INSTANTIATE_TEST_SUITE_P(
    keys, udp_accepted,
    testing::Values(
        accepted_case{"alone_wled_multicast", "udp \"239.0.0.1:11988\"", "239.0.0.1:11988", 0},
        accepted_case{"with_both_pipes", M + S + "udp \"127.0.0.50:11988\"", "127.0.0.50:11988", 2},
        accepted_case{"format_given", "udp \"127.0.0.1:1\" udp_format \"wled\"", "127.0.0.1:1", 0},
        accepted_case{"highest_port", "udp \"127.0.0.255:65535\"", "127.0.0.255:65535", 0},
        accepted_case{"leading_zero_port", "udp \"127.0.0.1:011988\"", "127.0.0.1:11988", 0},
        accepted_case{"ipv6_multicast", "udp \"[ff02::1]:11988\"", "[ff02::1]:11988", 0},
        accepted_case{"ipv6_loopback", M + "udp \"[::1]:9\"", "[::1]:9", 1},
        accepted_case{"last_value_wins", "udp \"127.0.0.2:5\" udp \"127.0.0.1:6\"", "127.0.0.1:6", 0}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(udp_keys, an_empty_address_is_no_network_output)
{
    tarselalsa_test::alsa_messages messages;
    // The meter key is what lets this open succeed: the same empty address alone is refused with
    // "No output device found", as the last row of the refused table has it.
    ASSERT_EQ(open_entry(M + "udp \"\""), 0);
    EXPECT_TRUE(recording::udp_destinations().empty());
    EXPECT_TRUE(messages.all().empty());
}

// Like accepted_case, but with the message expected instead of an address; the prefix all messages
// share is added by the test.
struct refused_case {
    const char *name;
    std::string keys;
    std::string message; // after "_snd_pcm_scope_tarselalsa_open: "
};

void PrintTo(const refused_case &c, std::ostream *os) { *os << c.name; }

class udp_refused : public udp_keys, public testing::WithParamInterface<refused_case> {};

TEST_P(udp_refused, with_one_message_and_nothing_opened)
{
    const refused_case &c = GetParam();
    tarselalsa_test::alsa_messages messages;
    EXPECT_EQ(open_entry(c.keys), -EINVAL);
    const std::vector<std::string> all = messages.all();
    // Stops the test here on any other count, as the next line indexes the first message.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], "_snd_pcm_scope_tarselalsa_open: " + c.message);
    // A refusal has to leave no trace: no network output, no pipe output and no scope. Rows that
    // put M before the bad key check that a valid meter beside it is not opened either.
    EXPECT_TRUE(recording::udp_destinations().empty());
    EXPECT_TRUE(recording::inits().empty());
    EXPECT_EQ(snd_pcm_meter_search_scope(pcm_.get(), "level"), nullptr);
}

// Continues a sentence: the rows put the quoted name in front, giving "wled.local" is a name, and
// so on. The text must match the plug-in's message to the letter.
const std::string name_advice =
    "is a name, and the player looks up no names; give the strip's numeric address (WLED "
    "shows it under Info), or WLED's multicast group 239.0.0.1";
const std::string no_port = "no port; write ADDRESS:PORT, as 239.0.0.1:11988";

std::string bad_port(const std::string &address, const std::string &port)
{
    return "tarselalsa: udp \"" + address + "\": the port \"" + port +
           "\" is not a number from 1 to 65535";
}

// Several ports are chosen to catch a lax conversion. 4294979284 is 2^32 + 11988, so cut to 32
// bits it would pass as 11988; 65536 cut to 16 bits would be 0; "+80" and "80a" would get through
// a strtol whose end and sign go unchecked. A wrong type gives alsa-lib's style of message without
// the "tarselalsa:" part. udp_format is checked even where no `udp` key is present, but a valid
// one by itself does not count as an output.
INSTANTIATE_TEST_SUITE_P(
    keys, udp_refused,
    testing::Values(
        refused_case{"host_name", M + "udp \"wled.local:11988\"",
                     "tarselalsa: udp \"wled.local:11988\": \"wled.local\" " + name_advice},
        refused_case{"localhost", "udp \"localhost:11988\"",
                     "tarselalsa: udp \"localhost:11988\": \"localhost\" " + name_advice},
        refused_case{"missing_port", "udp \"239.0.0.1\"",
                     "tarselalsa: udp \"239.0.0.1\": " + no_port},
        refused_case{"empty_port", "udp \"239.0.0.1:\"", bad_port("239.0.0.1:", "")},
        refused_case{"port_0", "udp \"239.0.0.1:0\"", bad_port("239.0.0.1:0", "0")},
        refused_case{"port_65536", "udp \"239.0.0.1:65536\"", bad_port("239.0.0.1:65536", "65536")},
        refused_case{"port_beyond_32_bits", "udp \"127.0.0.1:4294979284\"",
                     bad_port("127.0.0.1:4294979284", "4294979284")},
        refused_case{"port_signed", "udp \"127.0.0.1:+80\"", bad_port("127.0.0.1:+80", "+80")},
        refused_case{"port_with_letters", "udp \"127.0.0.1:80a\"", bad_port("127.0.0.1:80a", "80a")},
        refused_case{"port_name", "udp \"127.0.0.1:wled\"", bad_port("127.0.0.1:wled", "wled")},
        refused_case{"no_address", "udp \":11988\"",
                     "tarselalsa: udp \":11988\": no address before the port"},
        refused_case{"short_ipv4", "udp \"1.2.3:4\"",
                     "tarselalsa: udp \"1.2.3:4\": \"1.2.3\" is not a numeric IPv4 address"},
        refused_case{"long_ipv4", "udp \"127.0.0.1.5:6\"",
                     "tarselalsa: udp \"127.0.0.1.5:6\": \"127.0.0.1.5\" is not a numeric IPv4 address"},
        refused_case{"ipv4_octet_too_big", "udp \"127.0.0.256:6\"",
                     "tarselalsa: udp \"127.0.0.256:6\": \"127.0.0.256\" is not a numeric IPv4 address"},
        refused_case{"ipv6_without_brackets", "udp \"ff02::1:11988\"",
                     "tarselalsa: udp \"ff02::1:11988\": an IPv6 address goes in brackets, as "
                     "[ff02::1]:11988"},
        refused_case{"ipv6_unclosed", "udp \"[ff02::1:11988\"",
                     "tarselalsa: udp \"[ff02::1:11988\": an IPv6 address in brackets needs its ']'"},
        refused_case{"ipv6_without_port", "udp \"[ff02::1]\"",
                     "tarselalsa: udp \"[ff02::1]\": no port after the address; write "
                     "[IPv6]:PORT, as [ff02::1]:11988"},
        refused_case{"ipv6_name_in_brackets", "udp \"[wled.local]:1\"",
                     "tarselalsa: udp \"[wled.local]:1\": \"wled.local\" is not a numeric IPv6 address"},
        refused_case{"ipv4_in_brackets", "udp \"[127.0.0.1]:1\"",
                     "tarselalsa: udp \"[127.0.0.1]:1\": \"127.0.0.1\" is not a numeric IPv6 address"},
        refused_case{"spaces", "udp \" 127.0.0.1:9\"",
                     "tarselalsa: udp \" 127.0.0.1:9\": \" 127.0.0.1\" is not a numeric IPv4 address"},
        refused_case{"udp_integer", M + "udp 11988", "Invalid type for udp"},
        refused_case{"format_unknown", "udp \"127.0.0.1:9\" udp_format \"json\"",
                     "tarselalsa: udp_format \"json\" is unknown; the one format is \"wled\""},
        refused_case{"format_case", "udp \"127.0.0.1:9\" udp_format \"WLED\"",
                     "tarselalsa: udp_format \"WLED\" is unknown; the one format is \"wled\""},
        refused_case{"format_empty_even_without_udp", M + "udp_format \"\"",
                     "tarselalsa: udp_format \"\" is unknown; the one format is \"wled\""},
        refused_case{"format_integer", "udp \"127.0.0.1:9\" udp_format 2",
                     "Invalid type for udp_format"},
        refused_case{"format_alone_is_no_output", "udp_format \"wled\"", "No output device found"},
        refused_case{"empty_address_alone", "udp \"\"", "No output device found"}),
    [](const auto &p) { return std::string(p.param.name); });

// A very long name is a name too, and the message says so without
// overrunning anything.
TEST_F(udp_keys, a_long_name_is_refused_as_a_name)
{
    // 300 letters, far longer than any numeric address.
    const std::string name(300, 'w');
    tarselalsa_test::alsa_messages messages;
    EXPECT_EQ(open_entry("udp \"" + name + ":11988\""), -EINVAL);
    // The number of messages is checked here, not the wording.
    ASSERT_EQ(messages.all().size(), 1u);
    EXPECT_TRUE(recording::udp_destinations().empty());
}

TEST_F(udp_keys, the_scope_calls_the_output_it_owns_on_every_tick_while_it_plays)
{
    // The network output is the only one configured, so any update of a meter output further down
    // would be an error.
    ASSERT_EQ(open_entry("udp \"127.0.0.1:9\""), 0);
    ASSERT_EQ(pcm_.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    // A constant quarter of full scale rather than silence: a level measured from it would not be
    // 0, which gives the zero checks below their meaning.
    ASSERT_EQ(tarselalsa_test::play(pcm_, 0.5, [](uint64_t, unsigned) { return 0.25; }), 0);
    const std::vector<recording::update_call> calls = recording::updates_of(output::udp);
    // Without this check an empty list would let the loop below pass with nothing tested.
    ASSERT_FALSE(calls.empty());
    snd_pcm_scope_t *scope = snd_pcm_meter_search_scope(pcm_.get(), "level");
    ASSERT_NE(scope, nullptr);
    for (const recording::update_call &call : calls) {
        // The pointer handed to the output is the scope's own private data, so the call comes from
        // this scope's record and not from another's.
        EXPECT_EQ(call.record, snd_pcm_scope_get_callback_private(scope));
        // Nothing here wants a level: none is measured for the network.
        EXPECT_EQ(call.left, 0);
        EXPECT_EQ(call.right, 0);
    }
    EXPECT_TRUE(recording::updates_of(output::meter).empty());
}

} // namespace
