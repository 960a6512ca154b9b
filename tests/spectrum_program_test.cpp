// SPDX-License-Identifier: MIT
// tarselalsa-spectrum as a process with its standard output a pipe: the
// command line, the lines it prints for the records a writer sends, and
// how it waits for, keeps and leaves the spectrum pipe.
#include "client_harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace {

using namespace client_test;

// Runs the program as a child process, feeds it records through a named pipe and checks its exit
// status, standard output and standard error. Each test gets a fixture of its own, with a fresh
// directory, configuration path and pipe path. The fixture does not create the pipe, so a test can
// start the program before the path exists or put something else there. A test that expects
// records waits for their text before it sends a signal, since a signal sent earlier could end the
// program before it has printed them.
class spectrum_program : public ::testing::Test {
protected:
    // The program reads no configuration but the test's (empty unless a test
    // writes one), whatever this machine has installed.
    std::unique_ptr<client_process> start(const std::vector<std::string> &args)
    {
        // Opening an ofstream truncates, so a configuration the test wrote before start() must be
        // left as it is.
        if (!std::ifstream(config_))
            std::ofstream(config_) << "";
        const std::vector<std::string> env{"ALSA_CONFIG_PATH=" + config_};
        return std::make_unique<client_process>(TARSELALSA_SPECTRUM_PATH, args, env);
    }

    // Declared before the two paths: members are initialised in declaration order, and both paths
    // call dir_.file().
    temp_dir dir_;
    const std::string config_ = dir_.file("alsa.conf");
    const std::string pipe_ = dir_.file("spectrum");
};

TEST_F(spectrum_program, prints_its_usage_for_help_and_exits_0)
{
    auto program = start({"--help"});
    EXPECT_EQ(program->wait_exit(), 0);
    // rfind from position 0 can only match at the start, so this checks a prefix and leaves the
    // rest of the help text free.
    EXPECT_EQ(program->out().rfind("usage: tarselalsa-spectrum [--bands N] [--max M] [PIPE]\n", 0),
              0u)
        << program->out();
    EXPECT_EQ(program->err(), "");
}

TEST_F(spectrum_program, refuses_a_bad_command_line_with_the_usage_on_standard_error_and_2)
{
    // In turn: a band count of zero, a maximum that is no number, an unknown option, two pipes,
    // and an option without its value. args[0] labels a failure, so no case may be an empty list.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--bands", "0"}, {"--max", "x"}, {"--colour"}, {"a", "b"}, {"--bands"}}) {
        auto program = start(args);
        EXPECT_EQ(program->wait_exit(), 2) << args[0];
        EXPECT_EQ(program->out(), "") << args[0];
        EXPECT_NE(program->err().find("usage: tarselalsa-spectrum"), std::string::npos) << args[0];
    }
}

TEST_F(spectrum_program, prints_every_record_as_a_line_and_keeps_the_pipe_across_writers)
{
    auto program = start({"--bands", "3", pipe_});
    // Not there yet: one note naming the path, then silence while it waits.
    ASSERT_TRUE(program->read_until_error_contains("waiting for " + pipe_ + " to appear\n"))
        << program->err();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count_of(program->err(), "waiting"), 1u) << program->err();
    ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);

    {
        fifo_writer writer(pipe_);
        ASSERT_TRUE(writer.is_open());
        const std::string third = spectrum_record({65535, 256, 1});
        const std::string first_two = spectrum_record({0, 50, 100}) + spectrum_record({1, 2, 3});
        // Three bands make six bytes, so the cut after three falls inside the second value, 256.
        // The rest is sent only once the first two lines are out, so that the third record reaches
        // the program in two reads.
        ASSERT_TRUE(writer.write_bytes(first_two + third.substr(0, 3)));
        ASSERT_TRUE(program->read_until_size(std::string("0 50 100\n1 2 3\n").size()));
        ASSERT_TRUE(writer.write_bytes(third.substr(3)));
        ASSERT_TRUE(program->read_until_contains("65535 256 1\n"));
        // Half a record, and the writer goes: the half is never shown.
        ASSERT_TRUE(writer.write_bytes(spectrum_record({9, 9, 9}).substr(0, 4)));
    }
    // Time for the program to notice that the writer has gone before the next one opens the pipe.
    // If it kept the four bytes left over, the next line would begin 9 9 4 instead of 4 5 6.
    std::this_thread::sleep_for(100ms);
    {
        fifo_writer next(pipe_);
        ASSERT_TRUE(next.is_open());
        ASSERT_TRUE(next.write_bytes(spectrum_record({4, 5, 6})));
        ASSERT_TRUE(program->read_until_contains("4 5 6\n"));
    }
    program->send(SIGTERM);
    EXPECT_EQ(program->wait_exit(), 0);
    EXPECT_EQ(program->out(), "0 50 100\n1 2 3\n65535 256 1\n4 5 6\n");
}

TEST_F(spectrum_program, says_once_why_a_path_that_exists_cannot_be_read)
{
    ASSERT_EQ(mkdir(pipe_.c_str(), 0755), 0);
    auto program = start({"--bands", "1", pipe_});
    ASSERT_TRUE(program->read_until_error_contains(pipe_ + " is a directory, not a named pipe\n"))
        << program->err();
    // Long enough for a repeated message to show up in the count at the end.
    std::this_thread::sleep_for(300ms);
    // It keeps trying: once the directory makes way for a pipe, it reads it.
    ASSERT_EQ(rmdir(pipe_.c_str()), 0);
    ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);
    fifo_writer writer(pipe_);
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(writer.write_bytes(spectrum_record({42})));
    ASSERT_TRUE(program->read_until_contains("42\n"));
    program->send(SIGHUP);
    EXPECT_EQ(program->wait_exit(), 0);
    EXPECT_EQ(count_of(program->err(), "directory"), 1u) << program->err();
}

// The process state letter from /proc: 'T' for stopped.
char state_of(pid_t pid)
{
    // The line reads like "42 (a b) T 1". The name in parentheses may itself hold spaces or
    // parentheses, so the search is for the last ')', and the state stands two characters after
    // it. A process that is gone leaves the line empty, which gives '?'.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST_F(spectrum_program, stops_on_ctrl_z_and_carries_on_when_continued)
{
    ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);
    auto program = start({"--bands", "1", pipe_});
    fifo_writer writer(pipe_);
    ASSERT_TRUE(writer.is_open());
    program->send(SIGTSTP);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The signal takes effect at some later moment, so the state is polled. The check after the
    // loop reads it again and fails if the time ran out.
    while (state_of(program->pid()) != 'T' && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(state_of(program->pid()), 'T');
    program->send(SIGCONT);
    ASSERT_TRUE(writer.write_bytes(spectrum_record({7})));
    ASSERT_TRUE(program->read_until_contains("7\n"));
    program->send(SIGINT);
    EXPECT_EQ(program->wait_exit(), 0);
}

TEST_F(spectrum_program, ends_with_a_failure_when_its_standard_output_is_gone)
{
    ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);
    auto program = start({"--bands", "2", pipe_});
    fifo_writer writer(pipe_);
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(writer.write_bytes(spectrum_record({1, 2})));
    ASSERT_TRUE(program->read_until_contains("1 2\n"));
    // The first line has been read by now, so the program is known to be running and printing. The
    // line for the next record then meets a pipe that nobody reads.
    program->close_stdout();
    ASSERT_TRUE(writer.write_bytes(spectrum_record({3, 4})));
    // Not killed by SIGPIPE: a status of its own.
    EXPECT_EQ(program->wait_exit(), 1);
}

// `tarselalsa-spectrum | less` with less held: the output pipe is full, and
// the line of the record that comes next waits for room that never comes.
// The record is read before the signal is sent, so the signal finds the
// program in that write. Each stop signal must still end it as documented,
// giving up on the line the output cannot take.
TEST_F(spectrum_program, stop_signals_end_it_while_its_output_takes_nothing)
{
    ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        auto program = start({"--bands", "2", pipe_});
        fifo_writer writer(pipe_);
        ASSERT_TRUE(writer.is_open());
        ASSERT_TRUE(writer.write_bytes(spectrum_record({1, 2})));
        ASSERT_TRUE(program->read_until_contains("1 2\n"));
        const std::string filler = program->fill_stdout_pipe();
        ASSERT_FALSE(filler.empty());
        ASSERT_TRUE(writer.write_bytes(spectrum_record({3, 4})));
        ASSERT_TRUE(writer.wait_until_read());
        program->send(signal_number);
        EXPECT_EQ(program->wait_exit_unread(), 0);
        EXPECT_EQ(program->wait_exit(), 0);
        EXPECT_EQ(program->out(), "1 2\n" + filler);
    }
}

TEST_F(spectrum_program, reads_the_pipe_and_band_count_from_the_alsa_configuration)
{
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the program starts.
    std::ofstream(config_) << "pcm_scope.tarselalsa { type tarselalsa spectrum \"" << pipe_
                           << "\" spectrum_size 4 }\n";
    ASSERT_EQ(mkfifo(pipe_.c_str(), 0644), 0);
    auto program = start({});
    fifo_writer writer(pipe_);
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(writer.write_bytes(spectrum_record({10, 20, 30, 40})));
    // Any line end will do here: a wrong band count, say two lines of two values, fails the exact
    // comparison below.
    ASSERT_TRUE(program->read_until_contains("\n"));
    program->send(SIGINT);
    EXPECT_EQ(program->wait_exit(), 0);
    EXPECT_EQ(program->out(), "10 20 30 40\n");

    // --bands and PIPE win over the node.
    const std::string other = dir_.file("other");
    ASSERT_EQ(mkfifo(other.c_str(), 0644), 0);
    // The node still says four bands and the first pipe. With two bands the same eight bytes
    // become two lines, and they arrive through the other pipe.
    auto overridden = start({"--bands", "2", other});
    fifo_writer to_other(other);
    ASSERT_TRUE(to_other.is_open());
    ASSERT_TRUE(to_other.write_bytes(spectrum_record({10, 20, 30, 40})));
    ASSERT_TRUE(overridden->read_until_size(std::string("10 20\n30 40\n").size()));
    overridden->send(SIGINT);
    EXPECT_EQ(overridden->wait_exit(), 0);
    EXPECT_EQ(overridden->out(), "10 20\n30 40\n");
}

TEST_F(spectrum_program, refuses_to_guess_a_pipe_when_the_configuration_turns_the_output_off)
{
    std::ofstream(config_) << "pcm_scope.tarselalsa { type tarselalsa spectrum \"\" }\n";
    auto program = start({});
    // Not the 2 of a bad command line: the arguments are valid, and it is the configuration that
    // stops the program.
    EXPECT_EQ(program->wait_exit(), 1);
    EXPECT_NE(program->err().find("turns the spectrum output off"), std::string::npos)
        << program->err();
}

} // namespace
