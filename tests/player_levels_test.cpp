// SPDX-License-Identifier: MIT
// Players that no one here wrote (aplay, sox), pointed at the installed
// `tarselalsa` PCM over a sink that plays in real time. What reaches the
// pipes is held against sox's own measurement of the file played.
#include "fifo_reader.h"
#include "installed_chain.h"
#include "process.h"
#include "record_format.h"
#include "sox_reference.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct tone_signal {
    const char *name;
    int rate;
    std::vector<double> gains; // one per channel
};

struct player_case {
    const char *name;
    // The command that plays `file` on `pcm`.
    std::vector<std::string> (*command)(const std::string &pcm, const std::string &file);
};

const player_case aplay{"aplay", [](const std::string &pcm, const std::string &file) {
                            return std::vector<std::string>{"aplay", "-q", "-D", pcm, file};
                        }};
const player_case sox{"sox", [](const std::string &pcm, const std::string &file) {
                          return std::vector<std::string>{"sox", "-q", file, "-t", "alsa", pcm};
                      }};

void PrintTo(const player_case &p, std::ostream *os) { *os << p.name; }
void PrintTo(const tone_signal &s, std::ostream *os) { *os << s.name; }

const double seconds = 1.5;
const int spectrum_size = 24;

int median(std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

void levels_match_sox_peaks_and_spectrum_records_stay_whole(const player_case &player,
                                                            const tone_signal &signal,
                                                            const std::string &sink_access)
{
    if (const std::string why = tarselalsa_test::players_unavailable_reason({player.name});
        !why.empty())
        GTEST_SKIP() << why;

    tarselalsa_test::temp_dir dir;
    tarselalsa_test::installed_chain chain(dir, {spectrum_size, -1, sink_access, ""});
    ASSERT_TRUE(chain.ok()) << chain.error();

    const std::string wav = dir.file("signal.wav");
    ASSERT_TRUE(tarselalsa_test::make_tone_file(wav, signal.rate, seconds, signal.gains,
                                                dir.file("sox.log")));

    tarselalsa_test::fifo_reader levels(chain.meter_fifo(), 4,
                                        tarselalsa_test::fifo_open::holding_a_write_end);
    tarselalsa_test::fifo_reader bands(chain.spectrum_fifo(), 2 * spectrum_size,
                                       tarselalsa_test::fifo_open::holding_a_write_end);
    ASSERT_TRUE(levels.ok() && bands.ok());

    const auto began = std::chrono::steady_clock::now();
    const tarselalsa_test::run_result played = tarselalsa_test::run(player.command(chain.pcm(), wav),
                                                                    chain.env(), 10s, dir.file("player.log"));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(played.ok()) << player.name << " failed:\n"
                             << played.output;
    // Played in real time, or the meter thread never saw the stream run.
    EXPECT_GT(took, seconds * 0.9);
    std::this_thread::sleep_for(100ms);

    // The middle of the file, away from the stream's start and end.
    const auto reference = tarselalsa_test::sox_peak_db(wav, seconds * 0.25, seconds * 0.5,
                                                        dir.file("stats.log"));
    ASSERT_TRUE(reference.has_value());
    ASSERT_EQ(reference->size(), signal.gains.size());
    const int expect_left = tarselalsa_test::bar_value_for_db((*reference)[0]);
    const int expect_right = tarselalsa_test::bar_value_for_db((*reference)[reference->size() > 1 ? 1 : 0]);

    const auto chunks = levels.chunks();
    ASSERT_FALSE(chunks.empty()) << "no level records; player said:\n"
                                 << played.output;
    const auto first = chunks.front().when, last = chunks.back().when;
    const auto span = last - first;
    std::vector<int> left, right;
    for (const auto &c : chunks)
        EXPECT_EQ(c.bytes.size() % 4, 0u) << "a read ended inside a level record";
    // Records of the same middle half of the run as the reference stretch.
    for (const auto &c : chunks) {
        if (c.when < first + span / 4 || c.when > first + span * 3 / 4)
            continue;
        for (std::size_t at = 0; at + 4 <= c.bytes.size(); at += 4) {
            left.push_back(decode_u16_le(&c.bytes[at]));
            right.push_back(decode_u16_le(&c.bytes[at + 2]));
        }
    }
    ASSERT_GE(left.size(), 5u) << "too few level records in the middle of the run";
    EXPECT_NEAR(median(left), expect_left, 2);
    EXPECT_NEAR(median(right), expect_right, 2);
    EXPECT_NEAR(*std::max_element(left.begin(), left.end()), expect_left, 2);
    EXPECT_NEAR(*std::max_element(right.begin(), right.end()), expect_right, 2);
    if (signal.gains.size() == 1) {
        EXPECT_EQ(left, right) << "mono: both values are channel 0";
    }

    // The spectrum pipe carries whole records the whole time, each band
    // within the configured maximum (the installed 100), some of them lit.
    const auto band_chunks = bands.chunks();
    ASSERT_FALSE(band_chunks.empty()) << "no spectrum records";
    for (const auto &c : band_chunks)
        EXPECT_EQ(c.bytes.size() % (2 * spectrum_size), 0u) << "a read ended inside a band record";
    const auto records = bands.u16_records();
    EXPECT_GE(records.size(), 5u);
    uint16_t loudest = 0;
    for (const auto &rec : records)
        for (uint16_t v : rec) {
            EXPECT_LE(v, 100);
            loudest = std::max(loudest, v);
        }
    EXPECT_GT(loudest, 0) << "a tone left every band dark";
}

class player_through_installed_chain
    : public ::testing::TestWithParam<std::tuple<player_case, tone_signal>> {};

TEST_P(player_through_installed_chain, levels_match_sox_peaks_and_spectrum_records_stay_whole)
{
    const auto &[player, signal] = GetParam();
    levels_match_sox_peaks_and_spectrum_records_stay_whole(player, signal, "");
}

// A card (or I/O plug-in) that takes only non-interleaved mmap access: the
// installed PCM lets the plug behind its meter choose the sink's access, so
// the stream is measured as on any other.
TEST(player_over_non_interleaved_sink, levels_match_sox_peaks)
{
    levels_match_sox_peaks_and_spectrum_records_stay_whole(
        aplay, tone_signal{"stereo48k", 48000, {0.5, 0.15}}, "MMAP_NONINTERLEAVED");
}

std::string name_of(const ::testing::TestParamInfo<std::tuple<player_case, tone_signal>> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(
    players, player_through_installed_chain,
    ::testing::Combine(::testing::Values(aplay, sox),
                       ::testing::Values(tone_signal{"stereo48k", 48000, {0.5, 0.15}},
                                         tone_signal{"mono44k", 44100, {0.3}})),
    name_of);

} // namespace

namespace {

struct format_file {
    const char *name;
    int rate;
    const char *encoding; // sox's -e
    int bits;
    std::vector<double> gains; // one per channel
};

// Runs of at least `length` records that stay within one of their first
// record, each run's first record once: what the bars held steady at.
std::vector<tarselalsa_test::level_record> steady_levels(
    const std::vector<tarselalsa_test::level_record> &records, std::size_t length)
{
    std::vector<tarselalsa_test::level_record> steady;
    auto close = [](const auto &a, const auto &b) {
        return std::abs(a.left - b.left) <= 1 && std::abs(a.right - b.right) <= 1;
    };
    for (std::size_t from = 0; from < records.size();) {
        std::size_t to = from + 1;
        while (to < records.size() && close(records[to], records[from]))
            ++to;
        const bool silent = records[from].left == 0 && records[from].right == 0;
        if (to - from >= length && !silent)
            steady.push_back(records[from]);
        from = to;
    }
    return steady;
}

} // namespace

// One aplay playing files of different rates, channel counts and sample
// formats in turn: each file sets the stream's parameters anew (alsa-lib's
// meter disables and enables its scopes), and the plug in front converts
// each format to 16 bits. Every file's levels show, in order, each at
// sox's peaks of that file.
TEST(player_changing_formats, shows_each_files_levels_in_turn)
{
    if (const std::string why = tarselalsa_test::players_unavailable_reason({"aplay"}); !why.empty())
        GTEST_SKIP() << why;

    tarselalsa_test::temp_dir dir;
    tarselalsa_test::installed_chain chain(dir);
    ASSERT_TRUE(chain.ok()) << chain.error();

    const format_file files[] = {
        {"s16_44k_stereo.wav", 44100, "signed-integer", 16, {0.7, 0.2}},
        {"s16_96k_mono.wav", 96000, "signed-integer", 16, {0.35}},
        {"s24_48k_stereo.wav", 48000, "signed-integer", 24, {0.4, 0.8}},
        {"float_48k_stereo.wav", 48000, "floating-point", 32, {0.6, 0.3}},
    };
    const double each = 1.2;
    std::vector<std::string> argv = {"aplay", "-q", "-D", chain.pcm()};
    std::vector<tarselalsa_test::level_record> expected;
    for (const format_file &f : files) {
        const std::string path = dir.file(f.name);
        std::vector<std::string> sox = {"sox", "-q", "-n", "-r", std::to_string(f.rate),
                                        "-e", f.encoding, "-b", std::to_string(f.bits),
                                        "-c", std::to_string(f.gains.size()), path,
                                        "synth", std::to_string(each)};
        for (std::size_t i = 0; i < f.gains.size(); ++i)
            sox.insert(sox.end(), {"sine", i == 0 ? "440" : "1000"});
        sox.push_back("remix");
        for (std::size_t i = 0; i < f.gains.size(); ++i)
            sox.push_back(std::to_string(i + 1) + "v" + std::to_string(f.gains[i]));
        ASSERT_TRUE(tarselalsa_test::run(sox, {}, 30s, dir.file("sox.log")).ok()) << f.name;
        const auto peaks = tarselalsa_test::sox_peak_db(path, each * 0.25, each * 0.5,
                                                        dir.file("stats.log"));
        ASSERT_TRUE(peaks.has_value()) << f.name;
        const auto left = static_cast<uint16_t>(tarselalsa_test::bar_value_for_db(peaks->front()));
        const auto right = static_cast<uint16_t>(tarselalsa_test::bar_value_for_db(peaks->back()));
        expected.push_back({left, right});
        argv.push_back(path);
    }

    tarselalsa_test::fifo_reader levels(chain.meter_fifo(), 4,
                                        tarselalsa_test::fifo_open::holding_a_write_end);
    ASSERT_TRUE(levels.ok());
    const tarselalsa_test::run_result played =
        tarselalsa_test::run(argv, chain.env(), 30s, dir.file("aplay.log"));
    ASSERT_TRUE(played.ok()) << played.output;
    std::this_thread::sleep_for(100ms);

    // A file is about 60 records at 50 a second; a decay between two files
    // never holds still for 15.
    const auto records = levels.level_records();
    const auto steady = steady_levels(records, 15);
    std::ostringstream seen;
    for (const auto &r : steady)
        seen << ' ' << r.left << '/' << r.right;
    ASSERT_EQ(steady.size(), expected.size()) << "held steady at" << seen.str() << "; aplay said:\n"
                                              << played.output;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_NEAR(steady[i].left, expected[i].left, 2);
        EXPECT_NEAR(steady[i].right, expected[i].right, 2);
    }
}
