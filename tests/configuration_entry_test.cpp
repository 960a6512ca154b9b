// SPDX-License-Identifier: MIT
// The configuration entry through real alsa-lib configuration nodes and a
// real meter PCM over a null slave, with recording outputs.
#include "alsa_config.h"
#include "alsa_messages.h"
#include "recording_outputs.h"
#include "tarselalsa.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

namespace {

using recording::init_call;
using recording::output;

// A meter PCM of no scopes of its own, and a scope node parsed from text.
class entry : public testing::Test {
protected:
    // A fatal assertion here skips the test body, but TearDown still runs, so it has to cope with
    // a fixture that is only partly set up.
    void SetUp() override
    {
        recording::reset();
        // The PCM is defined in a private configuration tree, so opening "m" depends on no sound
        // card and on no definition from the system's own configuration. The null slave takes the
        // place of a device.
        pcm_config_ = tarselalsa_test::config_from_text("pcm.m { type meter slave.pcm { type null } }");
        ASSERT_TRUE(pcm_config_);
        ASSERT_EQ(snd_pcm_open_lconf(&pcm_, "m", SND_PCM_STREAM_PLAYBACK, 0, pcm_config_.get()), 0);
    }
    void TearDown() override
    {
        // The order matters: the PCM goes first because closing it also closes the scopes attached
        // to it, and the outputs still hold strings from the trees in nodes_. Only after that may
        // the trees be freed. pcm_ is null when SetUp failed before the open succeeded.
        if (pcm_)
            snd_pcm_close(pcm_);
        nodes_.clear();
        pcm_config_.reset();
        recording::reset();
    }

    // The node `scope { type tarselalsa <keys> }`; stays alive to TearDown
    // because the outputs receive its strings.
    snd_config_t *node(const std::string &keys)
    {
        // Each call adds a tree and keeps the earlier ones, so a test can open several scopes on
        // the one PCM without pulling the strings from under the first.
        nodes_.push_back(tarselalsa_test::config_from_text(
            tarselalsa_test::level_scope("scope", keys)));
        EXPECT_TRUE(nodes_.back()) << keys;
        // Stays null when the text did not parse or holds no "scope". The checks here are EXPECT
        // because gtest's ASSERT macros cannot be used in a function that returns a value. The
        // pointer returned lies inside a tree that nodes_ owns, so callers must not delete it.
        snd_config_t *conf = nullptr;
        if (nodes_.back()) {
            EXPECT_EQ(snd_config_search(nodes_.back().get(), "scope", &conf), 0);
        }
        return conf;
    }

    // Gives the entry's return code: 0, or a negative errno. A test that opens more than one scope
    // on the PCM passes names of its own, since record_of() finds a scope by name.
    int open_with(const std::string &keys, const char *name = "level")
    {
        return _snd_pcm_scope_tarselalsa_open(pcm_, name, nullptr, node(keys));
    }

    // The record of the scope the entry attached under `name`.
    snd_pcm_scope_tarselalsa_t *record_of(const char *name)
    {
        snd_pcm_scope_t *scope = snd_pcm_meter_search_scope(pcm_, name);
        if (!scope)
            return nullptr;
        // The private pointer is untyped, so the cast holds only for names opened through the
        // tarselalsa entry, not for the "s16" helper, which is on the same PCM. The record belongs
        // to the scope and must not be used after TearDown closes the PCM.
        return static_cast<snd_pcm_scope_tarselalsa_t *>(
            snd_pcm_scope_get_callback_private(scope));
    }

    tarselalsa_test::config_ptr pcm_config_;
    // Null until SetUp has opened it; TearDown relies on that.
    snd_pcm_t *pcm_ = nullptr;
    std::vector<tarselalsa_test::config_ptr> nodes_;
};

// Compares field by field with EXPECT, so one failing case shows all the settings that differ and
// not just the first.
void expect_init(const init_call &got, const init_call &want)
{
    EXPECT_EQ(got.which, want.which);
    EXPECT_EQ(got.fifo, want.fifo);
    EXPECT_EQ(got.max, want.max);
    EXPECT_EQ(got.show, want.show);
    EXPECT_EQ(got.spectrum_size, want.spectrum_size);
    EXPECT_EQ(got.log_f, want.log_f);
    EXPECT_EQ(got.log_y, want.log_y);
    EXPECT_EQ(got.s_factor, want.s_factor);
    EXPECT_EQ(got.window, want.window);
}

// The -1 fields are spectrum settings, which a meter's init does not receive; expect_init compares
// them too, so a recorded meter call must carry -1 there. The initialiser is positional and
// follows the field order of init_call.
init_call meter_init(int max, int show)
{
    return {output::meter, "/run/m", max, show, -1, -1, -1, -1, -1};
}

// The mirror of meter_init: here the -1 stands in the place of `show`, which belongs to the meter
// alone.
init_call spectrum_init(int max, int size, int log_f, int log_y, int s_factor, int window)
{
    return {output::spectrum, "/run/s", max, -1, size, log_f, log_y, s_factor, window};
}

// An empty optional is a demand, not a gap: that output must be neither constructed, initialised
// nor enabled.
struct settings_case {
    const char *name;
    std::string keys;
    std::optional<init_call> meter;
    std::optional<init_call> spectrum;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// settings_case. It makes failures print the case name in place of a dump of the struct.
void PrintTo(const settings_case &c, std::ostream *os) { *os << c.name; }

class entry_settings : public entry, public testing::WithParamInterface<settings_case> {};

TEST_P(entry_settings, initialises_the_configured_outputs_in_order)
{
    const settings_case &c = GetParam();
    tarselalsa_test::alsa_messages messages;
    ASSERT_EQ(open_with(c.keys), 0);
    // Replacing or clamping a value is silent: the cases with negative or too large settings must
    // pass this check as well.
    EXPECT_TRUE(messages.all().empty());

    std::vector<init_call> inits = recording::inits();
    size_t expected = (c.meter ? 1u : 0u) + (c.spectrum ? 1u : 0u);
    // Fatal, because the indexing below relies on there being one recorded call for each
    // configured output.
    ASSERT_EQ(inits.size(), expected);
    // Walks the calls in the order they were made. The meter is expected first whatever the order
    // of the keys: "both_meter_first" writes S before M and still wants the meter at index 0 and
    // the spectrum at index 1.
    size_t next = 0;
    if (c.meter)
        expect_init(inits[next++], *c.meter);
    if (c.spectrum)
        expect_init(inits[next++], *c.spectrum);

    EXPECT_EQ(recording::constructions(output::meter), c.meter ? 1 : 0);
    EXPECT_EQ(recording::constructions(output::spectrum), c.spectrum ? 1 : 0);
    // The enabled flags are 1 for a configured output and stay at -1, not 0, for one that the keys
    // leave out.
    EXPECT_EQ(meter_enabled, c.meter ? 1 : -1);
    EXPECT_EQ(spectrum_enabled, c.spectrum ? 1 : -1);
    EXPECT_EQ(meter_output.update != nullptr, c.meter.has_value());
    EXPECT_EQ(meter_output.init != nullptr, c.meter.has_value());
    EXPECT_EQ(spectrum_output.update != nullptr, c.spectrum.has_value());
    // Both counts are 2 whichever outputs are configured; the error tests expect the same after a
    // refused entry.
    EXPECT_EQ(num_meters, 2);
    EXPECT_EQ(num_scopes, 2);
}

// The paths must match those in meter_init and spectrum_init. The trailing space lets a case
// append further keys directly.
const std::string M = "meter \"/run/m\" ";
const std::string S = "spectrum \"/run/s\" ";

// The cases pin down rules that differ from key to key. For meter_show only -1 means the default,
// so -2 goes through unchanged, while meter_max -3 becomes 100. A spectrum_size of 257 is clamped
// to 256, but a smoothing_factor of 101 falls back to the default 50 and is not clamped to 100. A
// window of -2 becomes 3, yet 7 is passed on, as no upper bound is applied here. Zero is a value
// like any other and does not bring back a default.
INSTANTIATE_TEST_SUITE_P(
    keys, entry_settings,
    testing::Values(
        settings_case{"meter_defaults", M, meter_init(100, 0), std::nullopt},
        settings_case{"spectrum_defaults", S, std::nullopt, spectrum_init(100, 30, 1, 1, 50, 3)},
        settings_case{"both_meter_first", S + M, meter_init(100, 0),
                      spectrum_init(100, 30, 1, 1, 50, 3)},
        settings_case{"empty_meter_is_none", "meter \"\" " + S, std::nullopt,
                      spectrum_init(100, 30, 1, 1, 50, 3)},
        settings_case{"comment_and_type_ignored", "comment \"x\" " + M, meter_init(100, 0),
                      std::nullopt},
        settings_case{"zero_stays_zero",
                      M + S + "meter_max 0 meter_show 0 spectrum_max 0 spectrum_size 0 "
                              "logarithmic_frequency 0 logarithmic_amplitude 0 "
                              "smoothing_factor 0 window 0 decay_ms 0",
                      meter_init(0, 0), spectrum_init(0, 0, 0, 0, 0, 0)},
        settings_case{"negatives_replaced",
                      M + S + "meter_max -3 spectrum_max -1 spectrum_size -5 "
                              "logarithmic_frequency -7 logarithmic_amplitude -1 "
                              "smoothing_factor -1 window -2",
                      meter_init(100, 0), spectrum_init(100, 30, 1, 1, 50, 3)},
        settings_case{"meter_show_only_minus_one", M + "meter_show -2", meter_init(100, -2),
                      std::nullopt},
        settings_case{"meter_show_minus_one", M + "meter_show -1", meter_init(100, 0),
                      std::nullopt},
        settings_case{"meter_show_kept", M + "meter_show 5 meter_max 250", meter_init(250, 5),
                      std::nullopt},
        settings_case{"spectrum_size_clamped", S + "spectrum_size 257", std::nullopt,
                      spectrum_init(100, 256, 1, 1, 50, 3)},
        settings_case{"spectrum_size_bound_kept", S + "spectrum_size 256", std::nullopt,
                      spectrum_init(100, 256, 1, 1, 50, 3)},
        settings_case{"smoothing_bounds_kept", S + "smoothing_factor 100", std::nullopt,
                      spectrum_init(100, 30, 1, 1, 100, 3)},
        settings_case{"smoothing_above_replaced", S + "smoothing_factor 101", std::nullopt,
                      spectrum_init(100, 30, 1, 1, 50, 3)},
        settings_case{"window_passed_as_given", S + "window 7", std::nullopt,
                      spectrum_init(100, 30, 1, 1, 50, 7)},
        settings_case{"last_value_wins", M + "meter_max 10 meter_max 20", meter_init(20, 0),
                      std::nullopt}),
    [](const auto &p) { return std::string(p.param.name); });

// `message` leaves out the function name that starts the logged line; the test puts it in front.
struct error_case {
    const char *name;
    std::string keys;
    std::string message;
};

void PrintTo(const error_case &c, std::ostream *os) { *os << c.name; }

class entry_errors : public entry, public testing::WithParamInterface<error_case> {};

// The keys must all be read and checked before an output is touched. In "unknown_after_meter" a
// valid meter comes before the bad key, and the meter must still not be constructed or
// initialised.
TEST_P(entry_errors, fail_before_anything_is_initialised)
{
    const error_case &c = GetParam();
    tarselalsa_test::alsa_messages messages;
    EXPECT_EQ(open_with(c.keys), -EINVAL);

    std::vector<std::string> all = messages.all();
    // One failure gives exactly one message; the fatal check also guards all[0].
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], "_snd_pcm_scope_tarselalsa_open: " + c.message);
    EXPECT_TRUE(recording::inits().empty());
    EXPECT_EQ(recording::constructions(output::meter), 0);
    EXPECT_EQ(recording::constructions(output::spectrum), 0);
    EXPECT_EQ(meter_enabled, -1);
    EXPECT_EQ(spectrum_enabled, -1);
    EXPECT_EQ(num_meters, 2);
    EXPECT_EQ(num_scopes, 2);
    // No scope was created, nor the helper it would have brought.
    EXPECT_EQ(snd_pcm_meter_search_scope(pcm_, "level"), nullptr);
    EXPECT_EQ(snd_pcm_meter_search_scope(pcm_, "s16"), nullptr);
}

// Two styles of message are expected: a wrong type or an unknown key gives a plain text, while a
// value of the right type that is not accepted gives one starting with "tarselalsa: " that quotes
// the value.
INSTANTIATE_TEST_SUITE_P(
    keys, entry_errors,
    testing::Values(
        error_case{"only_type", "", "No output device found"},
        error_case{"both_empty", "meter \"\" spectrum \"\" decay_ms 10", "No output device found"},
        error_case{"decay_ms_string", "decay_ms \"slow\" " + M, "Invalid type for decay_ms"},
        // Numbers that fit, written as a real or a string, are mistyped, not too big.
        error_case{"decay_ms_real", "decay_ms 1.5 " + M, "Invalid type for decay_ms"},
        error_case{"decay_ms_real_within_64_bits", "decay_ms 3e9 " + M,
                   "Invalid type for decay_ms"},
        error_case{"decay_ms_digits_string", "decay_ms \"5\" " + M, "Invalid type for decay_ms"},
        error_case{"meter_integer", "meter 5", "Invalid type for meter"},
        error_case{"window_string", S + "window \"hann\"", "Invalid type for window"},
        error_case{"smoothing_compound", S + "smoothing_factor { a 1 }",
                   "Invalid type for smoothing_factor"},
        error_case{"unknown_after_meter", M + "colour 3", "Unknown field colour"},
        error_case{"ids_match_case", "Meter \"/run/m\"", "Unknown field Meter"},
        error_case{"unknown_meter_mode", M + "meter_mode \"loud\"",
                   "tarselalsa: meter_mode \"loud\" is not a meter; it takes \"peak\", "
                   "\"true_peak\", \"ppm2\", \"ppm1\", \"vu\", \"loudness\""},
        error_case{"meter_mode_case", M + "meter_mode \"VU\"",
                   "tarselalsa: meter_mode \"VU\" is not a meter; it takes \"peak\", "
                   "\"true_peak\", \"ppm2\", \"ppm1\", \"vu\", \"loudness\""},
        error_case{"meter_mode_integer", M + "meter_mode 2", "Invalid type for meter_mode"},
        error_case{"db_range_string", M + "meter_db_range \"60\"",
                   "Invalid type for meter_db_range"},
        // Reading stops at the first failure: the bad key after it is not seen.
        error_case{"first_failure_reported", M + "meter_max \"x\" bogus 1",
                   "Invalid type for meter_max"}),
    [](const auto &p) { return std::string(p.param.name); });

// Where long has 64 bits alsa-lib keeps an integer beyond 32 bits as a
// 64-bit one, which is refused as out of range. (Where long has 32 bits its
// parser wraps such a number into range, and what arrives cannot be told
// from a number written that way.)
TEST_F(entry, integers_beyond_32_bits_are_refused_as_out_of_range)
{
    if (sizeof(long) < 8)
        GTEST_SKIP() << "alsa-lib wraps the number into a 32-bit long while parsing";
    // 2147483648 is one more than the largest 32-bit int. 3000000000 would fit an unsigned 32-bit
    // field such as decay time might use, but the limit is that of a signed int, so it is refused
    // too.
    const std::pair<std::string, std::string> cases[] = {
        {M + "meter_max 2147483648", "tarselalsa: meter_max: the value 2147483648 is out of range"},
        {"decay_ms 3000000000 " + M, "tarselalsa: decay_ms: the value 3000000000 is out of range"},
    };
    for (const auto &[keys, message] : cases) {
        SCOPED_TRACE(keys);
        // Made anew for each case, so that the list compared below holds this case's message
        // alone.
        tarselalsa_test::alsa_messages messages;
        EXPECT_EQ(open_with(keys), -EINVAL);
        EXPECT_EQ(messages.all(),
                  std::vector<std::string>{"_snd_pcm_scope_tarselalsa_open: " + message});
        EXPECT_TRUE(recording::inits().empty());
    }
}

// Beyond 64 bits alsa-lib's parser keeps the number as a real, and beyond a
// double's range as the string of its digits: still too big, on every
// width of long.
TEST_F(entry, integers_beyond_64_bits_are_refused_as_out_of_range)
{
    // About 1e400, well beyond a double's limit of roughly 1.8e308, so this is the case that
    // arrives as a string and is quoted digit for digit.
    const std::string huge(400, '9');
    // The numbers that arrive as reals are reported with six significant digits: 23 nines round to
    // 1e+23, and 9223372036854775808, one more than a signed 64-bit integer holds, reads
    // 9.22337e+18.
    const std::pair<std::string, std::string> cases[] = {
        {"decay_ms 99999999999999999999999 " + M,
         "tarselalsa: decay_ms: the value 1e+23 is out of range"},
        {M + "meter_max -99999999999999999999999",
         "tarselalsa: meter_max: the value -1e+23 is out of range"},
        {M + "meter_show 9223372036854775808",
         "tarselalsa: meter_show: the value 9.22337e+18 is out of range"},
        {S + "spectrum_size " + huge, "tarselalsa: spectrum_size: the value " + huge +
                                          " is out of range"},
    };
    for (const auto &[keys, message] : cases) {
        SCOPED_TRACE(keys);
        tarselalsa_test::alsa_messages messages;
        EXPECT_EQ(open_with(keys), -EINVAL);
        EXPECT_EQ(messages.all(),
                  std::vector<std::string>{"_snd_pcm_scope_tarselalsa_open: " + message});
        EXPECT_TRUE(recording::inits().empty());
    }
}

TEST_F(entry, decay_time_reaches_the_scope)
{
    // A missing or negative time gives the default of 400 ms, whatever the size of the negative
    // number; 0 is kept as 0.
    const std::pair<const char *, unsigned int> cases[] = {
        {"", 400}, {"decay_ms -1", 400}, {"decay_ms -400", 400}, {"decay_ms 0", 0}, {"decay_ms 250", 250}};
    int n = 0;
    for (const auto &[keys, expected] : cases) {
        // The scopes of all the cases stay on the same PCM until TearDown, so each needs its own
        // name, "level0" onwards, for record_of() to find the right one.
        std::string name = "level" + std::to_string(n++);
        ASSERT_EQ(_snd_pcm_scope_tarselalsa_open(pcm_, name.c_str(), nullptr,
                                                 node(M + keys)),
                  0);
        snd_pcm_scope_tarselalsa_t *record = record_of(name.c_str());
        ASSERT_NE(record, nullptr) << keys;
        EXPECT_EQ(record->decay_ms, expected) << keys;
        EXPECT_EQ(record->pcm, pcm_);
        // The PCM has been opened but never configured or started, so the record still has its
        // initial state: no old position and no channel storage.
        EXPECT_EQ(record->old, 0u);
        EXPECT_EQ(record->channels, nullptr);
        EXPECT_EQ(record->s16, snd_pcm_meter_search_scope(pcm_, "s16"));
    }
}

TEST_F(entry, a_later_entry_keeps_the_output_it_does_not_configure)
{
    ASSERT_EQ(open_with(M + S, "first"), 0);
    // A copy, since the second open could overwrite the global that it is compared with below.
    device first_spectrum = spectrum_output;
    ASSERT_EQ(open_with("meter \"/run/m2\" meter_max 7", "second"), 0);

    std::vector<init_call> inits = recording::inits();
    // The recording runs on across both opens: entries 0 and 1 are the first scope's meter and
    // spectrum, entry 2 is the second scope's meter.
    ASSERT_EQ(inits.size(), 3u);
    EXPECT_EQ(inits[2].which, output::meter);
    EXPECT_EQ(inits[2].fifo, "/run/m2");
    EXPECT_EQ(inits[2].max, 7);
    EXPECT_EQ(recording::constructions(output::meter), 2);
    EXPECT_EQ(recording::constructions(output::spectrum), 1);
    EXPECT_EQ(spectrum_enabled, 1);
    EXPECT_EQ(spectrum_output.update, first_spectrum.update);
    // Both scopes on the meter share one helper.
    EXPECT_EQ(record_of("first")->s16, record_of("second")->s16);
}

} // namespace
