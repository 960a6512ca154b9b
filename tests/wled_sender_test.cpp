// SPDX-License-Identifier: MIT
// The network output as a user has it: aplay plays through the installed
// plug-in and a meter over the paced sink, and a receiver on this machine
// decodes every packet it is sent. Traffic goes only to 127.0.0.1, or to a
// multicast group inside a network namespace the test makes itself.
#include "fifo_reader.h"
#include "installed_chain.h"
#include "process.h"
#include "temp_dir.h"
#include "wled_receiver.h"

#include "spectrum_bands.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

using namespace std::chrono_literals;

namespace {

using tarselalsa_test::wled_fields;

constexpr int rate = 48000;

// A 16-bit stereo WAV with the same samples on both channels.
void write_wav(const std::string &path, const std::vector<double> &samples)
{
    std::string bytes;
    auto put = [&bytes](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const uint32_t data = static_cast<uint32_t>(samples.size() * 4);
    bytes += "RIFF";
    put(36 + data, 4);
    bytes += "WAVEfmt ";
    put(16, 4), put(1, 2), put(2, 2), put(rate, 4), put(rate * 4, 4), put(4, 2), put(16, 2);
    bytes += "data";
    put(data, 4);
    for (double s : samples) {
        auto v = static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * 32767.0)));
        put(v, 2), put(v, 2);
    }
    tarselalsa_test::write_file(path, bytes);
}

struct signal {
    std::vector<double> samples;
    void tone(double hz, double seconds, double amplitude = 0.5)
    {
        const size_t start = samples.size();
        const auto n = static_cast<size_t>(seconds * rate);
        for (size_t i = 0; i < n; ++i)
            samples.push_back(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(start + i) / rate));
    }
    void silence(double seconds) { samples.resize(samples.size() + static_cast<size_t>(seconds * rate)); }
    // A click every `spacing` seconds: 2 ms of a loud 3 kHz burst.
    void clicks(int count, double spacing)
    {
        for (int c = 0; c < count; ++c) {
            tone(3000.0, 0.002, 0.9);
            silence(spacing - 0.002);
        }
    }
};

// The installed plug-in behind a plug and a meter over the paced sink,
// with one scope whose keys the test gives.
tarselalsa_test::chain_options wled_chain(const std::string &keys)
{
    tarselalsa_test::chain_options options;
    options.extra_config = "pcm.wled_test {\n  type plug\n  slave {\n    pcm {\n      type meter\n"
                           "      slave.pcm " +
                           std::string(tarselalsa_test::installed_chain::sink_pcm()) +
                           "\n      scopes { 0 { type tarselalsa " + keys +
                           " } }\n    }\n    format S16_LE\n  }\n}\n";
    return options;
}

double band_edge(unsigned i)
{
    return spectrum_band_edge(i, 16, true, spectrum_top_hz(rate));
}

unsigned band_of(double hz)
{
    unsigned band = 0;
    while (band + 1 < 16 && band_edge(band + 1) <= hz)
        ++band;
    return band;
}

// Every packet must be one a WLED receiver takes and whose values its own
// sender could have sent.
std::vector<wled_fields> decode_all(const std::vector<std::vector<uint8_t>> &datagrams)
{
    std::vector<wled_fields> packets;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        wled_fields f{};
        EXPECT_TRUE(tarselalsa_test::decode_wled(datagrams[i], f)) << "datagram " << i << " of " << datagrams[i].size() << " bytes";
        EXPECT_EQ(f.padding, (std::array<uint8_t, 5>{})) << "packet " << i;
        EXPECT_TRUE(f.sample_raw >= 0.0f && f.sample_raw <= 255.0f) << i << ": " << f.sample_raw;
        EXPECT_TRUE(f.sample_smooth >= 0.0f && f.sample_smooth <= 255.0f) << i << ": " << f.sample_smooth;
        EXPECT_LE(f.sample_peak, 1) << i;
        for (uint8_t b : f.fft)
            EXPECT_LE(b, 254) << i;
        EXPECT_TRUE(f.magnitude >= 0.0f && std::isfinite(f.magnitude)) << i << ": " << f.magnitude;
        EXPECT_TRUE(f.major_peak >= 0.0f && f.major_peak <= 20000.0f) << i << ": " << f.major_peak;
        packets.push_back(f);
    }
    return packets;
}

// Lit packets between dark ones: [first, end) into the packets.
struct lit_run {
    size_t first, end;
};

std::vector<lit_run> lit_runs(const std::vector<wled_fields> &packets)
{
    std::vector<lit_run> runs;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].dark())
            continue;
        if (runs.empty() || runs.back().end != i)
            runs.push_back({i, i + 1});
        else
            runs.back().end = i + 1;
    }
    return runs;
}

std::string describe(const wled_fields &f)
{
    std::string s = "raw " + std::to_string(f.sample_raw) + " smooth " + std::to_string(f.sample_smooth) +
                    " peak " + std::to_string(f.sample_peak) + " fft";
    for (uint8_t b : f.fft)
        s += " " + std::to_string(b);
    return s + " magnitude " + std::to_string(f.magnitude) + " major " + std::to_string(f.major_peak);
}

// Beside the network output, the scope may have a spectrum output, whose
// analysis then reads the strip's bands too: watched or not, the strip
// must get the same packets.
enum class beside { nothing,
                    unwatched_spectrum,
                    watched_spectrum };

std::string beside_name(const testing::TestParamInfo<beside> &info)
{
    switch (info.param) {
    case beside::nothing:
        return "alone";
    case beside::unwatched_spectrum:
        return "beside_an_unwatched_spectrum";
    case beside::watched_spectrum:
        return "beside_a_watched_spectrum";
    }
    return "";
}

class wled_sender : public testing::TestWithParam<beside> {
protected:
    void SetUp() override
    {
        if (const std::string why = tarselalsa_test::players_unavailable_reason({"aplay"});
            !why.empty())
            GTEST_SKIP() << why;
    }

    // Plays `s` with aplay through a scope of `keys`; its output in `log`.
    tarselalsa_test::run_result play(const signal &s, const std::string &keys)
    {
        tarselalsa_test::installed_chain chain(dir_, wled_chain(keys));
        EXPECT_TRUE(chain.ok()) << chain.error();
        if (!chain.ok())
            return {};
        const std::string wav = dir_.file("signal.wav");
        write_wav(wav, s.samples);
        return tarselalsa_test::run({"aplay", "-q", "-D", "wled_test", wav}, chain.env(), 60s,
                                    dir_.file("aplay.log"));
    }

    tarselalsa_test::temp_dir dir_;
};

const double tones[] = {100.0, 1000.0, 5000.0};

TEST_P(wled_sender, tones_light_their_bands_silence_sends_zeros_clicks_set_the_peak_and_the_stop_goes_dark)
{
    tarselalsa_test::udp_receiver receiver;
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    std::string keys = "udp \"" + receiver.destination() + "\"";
    const std::string bands_pipe = dir_.file("bands");
    std::unique_ptr<tarselalsa_test::fifo_reader> spectrum_reader;
    if (GetParam() != beside::nothing)
        keys += " spectrum \"" + bands_pipe + "\"";
    if (GetParam() == beside::watched_spectrum) {
        spectrum_reader = std::make_unique<tarselalsa_test::fifo_reader>(
            bands_pipe, 2 * spectrum_default_bands, tarselalsa_test::fifo_open::now);
        ASSERT_TRUE(spectrum_reader->ok());
    }
    signal s;
    for (double hz : tones) {
        s.tone(hz, 0.5);
        s.silence(1.0);
    }
    s.clicks(4, 0.4);
    s.silence(1.0);
    s.tone(tones[1], 0.5); // cut off by the stop, still lit
    const tarselalsa_test::run_result played = play(s, keys);
    ASSERT_TRUE(played.ok()) << played.output;
    EXPECT_EQ(played.output, "");
    if (spectrum_reader) {
        // The spectrum's own records keep coming while it serves the strip.
        EXPECT_TRUE(spectrum_reader->wait_closed());
        EXPECT_GE(spectrum_reader->records().size(), 100u);
        EXPECT_EQ(spectrum_reader->partial_bytes(), 0u);
    }

    // The stream's stop sends the dark packet, and then nothing comes. The
    // player has ended: all it sent is on its way.
    ASSERT_TRUE(receiver.wait_for_everything_sent(30s));
    const std::vector<wled_fields> packets = decode_all(receiver.datagrams());
    ASSERT_GE(packets.size(), 3u);
    EXPECT_TRUE(packets.back().dark()) << describe(packets.back());
    EXPECT_FALSE(packets[packets.size() - 2].dark()) << "the strip goes dark at the stop itself";

    const std::vector<lit_run> runs = lit_runs(packets);
    ASSERT_GE(runs.size(), 5u) << "three tones, the clicks, the last tone";
    for (size_t t = 0; t < 3; ++t) {
        SCOPED_TRACE("tone " + std::to_string(tones[t]) + " Hz");
        const lit_run run = runs[t];
        // Silence before the next sound: zeros, for a good while.
        EXPECT_GE(runs[t + 1].first - run.end, 10u);
        const unsigned band = band_of(tones[t]);
        const double width = band_edge(band + 1) - band_edge(band);
        int peaks = 0;
        for (size_t i = run.first; i < run.end; ++i)
            peaks += packets[i].sample_peak;
        EXPECT_LE(peaks, 1) << "a steady tone is one onset at most";
        // While it sounds (the smoothed volume falls after it), and there
        // its middle, where the analysis sees the tone alone.
        std::vector<size_t> sounding;
        for (size_t i = run.first; i < run.end; ++i)
            if (packets[i].sample_raw > 0.0f)
                sounding.push_back(i);
        ASSERT_GE(sounding.size(), 15u);
        for (size_t k = 6; k + 3 < sounding.size(); ++k) {
            const wled_fields &f = packets[sounding[k]];
            SCOPED_TRACE(describe(f));
            const auto loudest = static_cast<unsigned>(
                std::max_element(f.fft.begin(), f.fft.end()) - f.fft.begin());
            EXPECT_EQ(loudest, band);
            EXPECT_GE(f.fft[band], 200);
            for (unsigned other = 0; other < 16; ++other) {
                // A band reads over the time its width needs (3/B and a
                // tick to fall 20 dB): until then a narrow low band still
                // holds the tone's onset.
                const double settle_s =
                    3.0 / (band_edge(other + 1) - band_edge(other)) + 0.02;
                const bool settled = static_cast<double>(k) / 50.0 >= settle_s;
                if (settled && (other + 2 <= band || other >= band + 2)) {
                    EXPECT_LT(f.fft[other], 64) << "band " << other;
                }
            }
            EXPECT_LT(std::fabs(f.major_peak - tones[t]), width);
            EXPECT_GT(f.sample_raw, 100.0f) << "the gain control fills the range";
            EXPECT_GT(f.magnitude, 100.0f);
        }
    }
    int click_peaks = 0;
    for (size_t r = 3; r + 1 < runs.size(); ++r)
        for (size_t i = runs[r].first; i < runs[r].end; ++i)
            click_peaks += packets[i].sample_peak;
    EXPECT_GE(click_peaks, 3) << "four clicks";
    EXPECT_LE(click_peaks, 4);
}

INSTANTIATE_TEST_SUITE_P(network, wled_sender,
                         testing::Values(beside::nothing, beside::unwatched_spectrum,
                                         beside::watched_spectrum),
                         beside_name);

} // namespace
