// SPDX-License-Identifier: MIT
// The plug-in's messages as a user meets them: aplay through the installed
// plug-in, alsa-lib's default handler writing them to the player's standard
// error. They must say what happened, and never end the player, even when
// that standard error is a pipe whose reader has gone.
#include "installed_chain.h"
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const double seconds = 1.0;

// A meter straight over the sink, with the installed scope: nothing
// converts a float stream on its way in.
const char *const direct_meter = "tarselalsa_test_direct_meter";

struct message_case {
    const char *name;
    const char *pcm; // "" for the installed `tarselalsa` PCM
    bool float_file;
    // What the test does to the level pipe's path before playing, and while
    // the player plays.
    std::function<void(const std::string &fifo)> before, during;
    const char *said; // the message's own words
};

void PrintTo(const message_case &c, std::ostream *os) { *os << c.name; }

void nothing(const std::string &) {}

const message_case cases[] = {
    {"float_stream_into_the_meter", direct_meter, true, nothing, nothing,
     "Cannot measure FLOAT_LE samples"},
    {"pipe_path_is_a_directory", "", false,
     [](const std::string &fifo) { mkdir(fifo.c_str(), 0755); }, nothing,
     "exists and is not a named pipe"},
    // Found by the meter thread's paced reopen (there is no reader).
    {"pipe_path_becomes_a_directory_while_playing", "", false, nothing,
     [](const std::string &fifo) {
         std::this_thread::sleep_for(300ms);
         unlink(fifo.c_str());
         mkdir(fifo.c_str(), 0755);
     },
     "has become a directory"},
};

class player_messages : public ::testing::TestWithParam<message_case> {
protected:
    void SetUp() override
    {
        if (const std::string why = tarselalsa_test::players_unavailable_reason({"aplay"});
            !why.empty())
            GTEST_SKIP() << why;
    }

    // Plays once; `stderr_fd` -1 keeps standard error in the log. Returns
    // the wait status (-1: it had to be killed).
    int play(const message_case &c, int stderr_fd, const std::string &log)
    {
        tarselalsa_test::chain_options options;
        options.extra_config = std::string("pcm.") + direct_meter + " { type meter slave.pcm " +
                               tarselalsa_test::installed_chain::sink_pcm() + " scopes.0 tarselalsa }\n";
        tarselalsa_test::temp_dir dir;
        tarselalsa_test::installed_chain chain(dir, options);
        EXPECT_TRUE(chain.ok()) << chain.error();
        if (!chain.ok())
            return -1;
        fifo_ = chain.meter_fifo();
        const std::string wav = dir.file("signal.wav");
        const tarselalsa_test::run_result made =
            tarselalsa_test::run({"sox", "-q", "-n", "-r", "48000", "-c", "2", "-e",
                                  c.float_file ? "floating-point" : "signed-integer", "-b",
                                  c.float_file ? "32" : "16", wav, "synth",
                                  std::to_string(seconds), "sine", "1000", "vol", "0.5"},
                                 {}, 10s, dir.file("sox.log"));
        EXPECT_TRUE(made.ok()) << made.output;
        c.before(fifo_);
        const std::string pcm = c.pcm[0] ? c.pcm : chain.pcm();
        tarselalsa_test::process player({"aplay", "-q", "-D", pcm, wav}, chain.env(), log, stderr_fd);
        EXPECT_TRUE(player.started());
        c.during(fifo_);
        return player.wait(10s);
    }

    tarselalsa_test::temp_dir logs_;
    std::string fifo_;
};

TEST_P(player_messages, reach_a_gone_reader_without_killing_the_player)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]); // nobody will ever read the player's standard error
    const int status = play(GetParam(), ends[1], logs_.file("player.log"));
    close(ends[1]);
    ASSERT_NE(status, -1) << "the player hung";
    EXPECT_FALSE(WIFSIGNALED(status)) << "the player died of signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << tarselalsa_test::read_file(logs_.file("player.log"));
}

TEST_P(player_messages, say_what_happened_without_the_build_machines_paths)
{
    const std::string log = logs_.file("player.log");
    const int status = play(GetParam(), -1, log);
    const std::string said = tarselalsa_test::read_file(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_NE(said.find(std::string("tarselalsa: ")), std::string::npos) << said;
    EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
    if (!GetParam().float_file) {
        EXPECT_NE(said.find(fifo_), std::string::npos) << "names the path:\n"
                                                       << said;
    }
    EXPECT_EQ(said.find(TARSELALSA_SOURCE_DIR), std::string::npos) << said;
    // alsa-lib's default handler shows the file argument first: a bare name.
    const std::size_t at = said.find("ALSA lib ");
    ASSERT_NE(at, std::string::npos) << said;
    const std::string location = said.substr(at + 9, said.find(':', at) - at - 9);
    EXPECT_EQ(location.find('/'), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(cases, player_messages, ::testing::ValuesIn(cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

} // namespace
