// SPDX-License-Identifier: MIT
// `meter_show 1` in a player whose standard error nobody reads (a pipe left
// full): the echo must drop lines rather than block the meter thread, and
// the player must still open and close metered PCMs. The player is a child
// process of the test, so a hang is seen as one and cannot take the test
// runner with it.
#include "alsa_pcm.h"
#include "paced_player.h"
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarselalsa_test;
using namespace std::chrono_literals;

namespace {

// Far beyond what the child needs (about two seconds of playing); reached
// only when it hangs.
constexpr auto hang = 60s;

int play_tone(alsa_pcm &pcm, double seconds)
{
    unsigned rate = pcm.rate();
    return play(pcm, seconds, [rate](uint64_t frame, unsigned) {
        return sine(-6.0, 1000.0, frame, rate);
    });
}

// What the child does; its exit status says which step failed.
int play_with_a_second_stream_opened_meanwhile(const std::string &config)
{
    alsa_pcm first;
    if (first.open(config, "first") < 0 || first.set_params(SND_PCM_FORMAT_S16_LE, 2) < 0)
        return 10;
    if (play_tone(first, 1.0) < 0)
        return 11;
    {
        alsa_pcm second;
        if (second.open(config, "second") < 0 ||
            second.set_params(SND_PCM_FORMAT_S16_LE, 2) < 0)
            return 12;
        if (play_tone(second, 0.3) < 0)
            return 13;
        if (second.close() < 0)
            return 14;
    }
    if (play_tone(first, 0.3) < 0)
        return 15;
    return first.close() < 0 ? 16 : 0;
}

} // namespace

// What the child's standard error is: a pipe or a terminal, filled to the
// brim, its other end held but never read, so any write to it that may
// block, blocks. `child_end` goes to the child; `held_end` stays here.
struct full_output {
    const char *name;
    bool (*make)(int &child_end, int &held_end);
};

void PrintTo(const full_output &o, std::ostream *os) { *os << o.name; }

void fill(int fd)
{
    const char bytes[256] = {};
    while (write(fd, bytes, sizeof bytes) > 0) {
    }
    while (write(fd, bytes, 1) > 0) {
    }
}

bool full_pipe(int &child_end, int &held_end)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    int flags = fcntl(ends[1], F_GETFL);
    fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    fill(ends[1]);
    // The child's standard error shares this description: it must block.
    fcntl(ends[1], F_SETFL, flags);
    child_end = ends[1];
    held_end = ends[0];
    return true;
}

// A terminal nobody reads fills like one whose output is stopped.
bool full_terminal(int &child_end, int &held_end)
{
    held_end = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held_end < 0 || grantpt(held_end) != 0 || unlockpt(held_end) != 0)
        return false;
    const char *name = ptsname(held_end);
    if (!name)
        return false;
    int filler = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (filler < 0)
        return false;
    fill(filler);
    close(filler);
    child_end = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return child_end >= 0;
}

class meter_show : public testing::TestWithParam<full_output> {};

TEST_P(meter_show, a_standard_error_nobody_reads_blocks_neither_playing_nor_opening)
{
    temp_dir dir;
    std::string config = scope_type_config() +
                         meter_pcm_config("first", level_scope("0", "meter \"" + dir.file("a") +
                                                                        "\" meter_show 1")) +
                         meter_pcm_config("second", level_scope("0", "meter \"" + dir.file("b") +
                                                                         "\" meter_show 1"));
    int child_end = -1, held_end = -1;
    ASSERT_TRUE(GetParam().make(child_end, held_end)) << strerror(errno);

    // Forked before this process starts any thread; the child starts
    // alsa-lib's meter threads itself.
    process child([&] {
        dup2(child_end, STDERR_FILENO);
        _exit(play_with_a_second_stream_opened_meanwhile(config));
    });
    ASSERT_TRUE(child.started());
    close(child_end);

    const int status = child.wait(hang);
    close(held_end);
    ASSERT_NE(status, -1) << "the player hung";
    ASSERT_TRUE(WIFEXITED(status)) << "the player died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the player failed at step " << WEXITSTATUS(status);
}

INSTANTIATE_TEST_SUITE_P(outputs, meter_show,
                         testing::Values(full_output{"pipe", full_pipe},
                                         full_output{"terminal", full_terminal}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });
