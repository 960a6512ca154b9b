// `meter_show 1` in a player whose standard error nobody reads (a pipe left
// full): the echo must drop lines rather than block the meter thread, and
// the player must still open and close metered PCMs. The player is a child
// process of the test, so a hang is seen as one and cannot take the test
// runner with it.
#include "alsa_pcm.h"
#include "paced_player.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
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

TEST(meter_show, a_standard_error_nobody_reads_blocks_neither_playing_nor_opening)
{
    temp_dir dir;
    std::string config = scope_type_config() +
                         meter_pcm_config("first", level_scope("0", "meter \"" + dir.file("a") +
                                                                        "\" meter_show 1")) +
                         meter_pcm_config("second", level_scope("0", "meter \"" + dir.file("b") +
                                                                         "\" meter_show 1"));

    // A small pipe, filled to the brim, its read end held but never read:
    // any write to it that may block, blocks.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    int flags = fcntl(ends[1], F_GETFL);
    fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const char fill[256] = {};
    while (write(ends[1], fill, sizeof fill) > 0) {
    }
    while (write(ends[1], fill, 1) > 0) {
    }
    // The child's standard error shares this description: it must block.
    fcntl(ends[1], F_SETFL, flags);

    // Forked before this process starts any thread; the child starts
    // alsa-lib's meter threads itself.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(ends[1], STDERR_FILENO);
        _exit(play_with_a_second_stream_opened_meanwhile(config));
    }
    close(ends[1]);

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + hang;
    pid_t reaped = 0;
    while ((reaped = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (reaped == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(ends[0]);
    ASSERT_NE(reaped, 0) << "the player hung";
    ASSERT_TRUE(WIFEXITED(status)) << "the player died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the player failed at step " << WEXITSTATUS(status);
}
