// SPDX-License-Identifier: MIT
// Two metered streams playing at once in one process (a server with two
// metered outputs, a player opening the next track before closing the
// last) through the built plug-in in real alsa-lib: each stream's level
// and spectrum records reach the pipes its own configuration names, and
// nothing else does, while yet another meter PCM is opened and closed
// meanwhile.
#include "alsa_pcm.h"
#include "fifo_reader.h"
#include "paced_player.h"
#include "spectrum_reference.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace tarselalsa_test;
using namespace std::chrono_literals;

namespace {

struct stream {
    const char *name;
    double dbfs;
    double hz;
    unsigned bands;
    int bar; // the level record's value for the tone's peak
};

std::string keys(const temp_dir &dir, const stream &s)
{
    return "meter \"" + dir.file(std::string(s.name) + "-level") + "\" spectrum \"" +
           dir.file(std::string(s.name) + "-spectrum") + "\" spectrum_size " +
           std::to_string(s.bands) + " smoothing_factor 0";
}

} // namespace

TEST(two_streams, each_reaches_only_the_pipes_its_configuration_names)
{
    temp_dir dir;
    const stream streams[2] = {{"a", -6.0, 1000.0, 16, 50}, {"b", -20.0, 5000.0, 40, 10}};
    std::vector<std::unique_ptr<fifo_reader>> levels, spectra;
    for (const stream &s : streams) {
        levels.push_back(std::make_unique<fifo_reader>(dir.file(std::string(s.name) + "-level"), 4));
        spectra.push_back(std::make_unique<fifo_reader>(
            dir.file(std::string(s.name) + "-spectrum"), 2 * s.bands));
    }
    // A third configuration, opened and closed while both play: it
    // rewrites the process-wide slots, and must not take their records.
    const stream idle{"c", 0.0, 0.0, 8, 0};
    fifo_reader idle_level(dir.file("c-level"), 4);

    alsa_pcm pcms[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(pcms[i].open(scope_type_config() +
                                   meter_pcm_config(streams[i].name,
                                                    level_scope("0", keys(dir, streams[i]))),
                               streams[i].name),
                  0);
        ASSERT_EQ(pcms[i].set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    }
    for (auto &r : levels)
        ASSERT_TRUE(r->wait_open());
    for (auto &r : spectra)
        ASSERT_TRUE(r->wait_open());

    // Each player plays until both are under way and the third
    // configuration has come and gone, and a while longer.
    std::atomic<int> failures{0};
    std::atomic<bool> others_done{false};
    std::vector<std::thread> players;
    for (int i = 0; i < 2; ++i)
        players.emplace_back([&, i] {
            const stream &s = streams[i];
            unsigned rate = pcms[i].rate();
            auto tone = [&](uint64_t f, unsigned) { return sine(s.dbfs, s.hz, f, rate); };
            uint64_t frame = 0;
            if (play_until(
                    pcms[i], [&] { return others_done.load(); }, tone, &frame) != 0 ||
                play(pcms[i], 0.8, tone, frame) != 0)
                ++failures;
        });
    for (auto &r : levels)
        EXPECT_TRUE(r->wait_records(5, 30s)) << "both streams are playing";
    for (int i = 0; i < 3; ++i) {
        alsa_pcm other;
        EXPECT_EQ(other.open(scope_type_config() +
                                 meter_pcm_config("other", level_scope("0", keys(dir, idle))),
                             "other"),
                  0);
        other.close();
        // A record from each stream between the opens.
        for (auto &r : levels)
            EXPECT_TRUE(r->wait_records(r->records().size() + 1, 30s));
    }
    others_done = true;
    for (auto &t : players)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (auto &pcm : pcms)
        pcm.close();
    for (auto &r : levels)
        EXPECT_TRUE(r->wait_closed());
    for (auto &r : spectra)
        EXPECT_TRUE(r->wait_closed());

    idle_level.stop();
    EXPECT_TRUE(idle_level.records().empty()) << "a configuration that never played";
    for (int i = 0; i < 2; ++i) {
        const stream &s = streams[i];
        SCOPED_TRACE(s.name);
        levels[i]->stop();
        spectra[i]->stop();
        auto records = levels[i]->level_records();
        ASSERT_GE(records.size(), 10u);
        auto at_bar = std::count_if(records.begin(), records.end(), [&](const level_record &r) {
            return std::abs(r.left - s.bar) <= 1 && std::abs(r.right - s.bar) <= 1;
        });
        EXPECT_GE(at_bar, static_cast<long>(records.size()) / 2);
        for (const level_record &r : records) {
            ASSERT_LE(r.left, s.bar + 1) << "a louder stream's record";
            ASSERT_LE(r.right, s.bar + 1) << "a louder stream's record";
        }
        EXPECT_EQ(spectra[i]->partial_bytes(), 0u);
        auto bands = spectra[i]->u16_records();
        ASSERT_GE(bands.size(), 10u);
        size_t want = spectrum_reference::band_holding(
            spectrum_reference::band_edges(s.bands, true, pcms[i].rate() ? pcms[i].rate() : 48000),
            s.hz);
        // The first records hold the tone's onset, smeared across bands.
        for (size_t k = 6; k < bands.size(); ++k) {
            bool silent = std::all_of(bands[k].begin(), bands[k].end(),
                                      [](uint16_t b) { return b == 0; });
            ASSERT_TRUE(silent || spectrum_reference::loudest_band(bands[k]) == want)
                << "record " << k;
        }
    }
}
