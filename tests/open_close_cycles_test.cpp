// SPDX-License-Identifier: MIT
// Many short plays in one process, as a player that opens the device per
// track does: nothing may pile up (the leak checker of the sanitizer build
// sees memory; this test counts descriptors).
#include "alsa_messages.h"
#include "alsa_pcm.h"
#include "fifo_reader.h"
#include "paced_player.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tarselalsa_test;

namespace {

size_t open_descriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace

TEST(open_close_cycles, two_hundred_plays_leave_nothing_behind)
{
    temp_dir dir;
    std::string pipe = dir.file("level");
    std::string config = level_meter_config("meter \"" + pipe + "\"");
    alsa_messages messages;
    fifo_reader reader(pipe, 4);

    auto cycle = [&](int i) {
        alsa_pcm pcm;
        ASSERT_EQ(pcm.open(config), 0) << "cycle " << i;
        ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2, 48000, 240), 0) << "cycle " << i;
        unsigned rate = pcm.rate();
        ASSERT_EQ(play(pcm, 0.02, [rate](uint64_t f, unsigned) { return sine(-6.0, 1000.0, f, rate); }),
                  0)
            << "cycle " << i;
        ASSERT_EQ(pcm.close(), 0) << "cycle " << i;
    };

    // The first cycles load the plug-in and alsa-lib's own state; count
    // from there.
    for (int i = 0; i < 5; ++i)
        cycle(i);
    ASSERT_TRUE(reader.wait_open());
    size_t before = open_descriptors();
    for (int i = 5; i < 200 && !HasFatalFailure(); ++i)
        cycle(i);
    size_t after = open_descriptors();

    reader.stop();
    // alsa-lib unloads the plug-in at every close; the level output keeps
    // at most its one pipe open, and only while loaded.
    EXPECT_LE(after, before + 1);
    EXPECT_FALSE(reader.records().empty());
    auto said = messages.all();
    EXPECT_TRUE(said.empty()) << said.size() << " messages, the first: " << said.front();
}
