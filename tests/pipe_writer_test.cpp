// SPDX-License-Identifier: MIT
// The pipe writer against real FIFOs, files and readers in a temp dir.
#include "alsa_messages.h"
#include "fifo_reader.h"
#include "pipe_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarselalsa_test;
using namespace std::chrono_literals;

namespace {

struct writer_deleter {
    void operator()(pipe_writer *w) const { pipe_writer_destroy(w); }
};
using writer_ptr = std::unique_ptr<pipe_writer, writer_deleter>;

writer_ptr make_writer(const std::string &path)
{
    return writer_ptr(pipe_writer_create(path.c_str()));
}

void write_u32(pipe_writer *w, uint32_t value)
{
    pipe_writer_write(w, &value, sizeof value);
}

// Writes `value` until `reader` has a record, for about a second: a writer
// that lost its reader finds a new one only at some later write.
bool write_until_read(pipe_writer *w, fifo_reader &reader, uint32_t value)
{
    for (int tries = 0; tries < 100 && reader.records().empty(); ++tries) {
        write_u32(w, value);
        reader.wait_records(1, 10ms);
    }
    return !reader.records().empty();
}

uint32_t as_u32(const std::vector<uint8_t> &record)
{
    uint32_t v = 0;
    std::memcpy(&v, record.data(), sizeof v);
    return v;
}

// Descriptors of this process that point at `path`.
std::vector<int> fds_open_on(const std::string &path)
{
    std::vector<int> fds;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target == path)
            fds.push_back(std::stoi(entry.path().filename().string()));
    }
    return fds;
}

bool sigpipe_pending()
{
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

} // namespace

TEST(pipe_writer, creates_a_fifo_with_mode_0644_when_nothing_is_there)
{
    temp_dir dir;
    mode_t old_umask = umask(022);
    std::string path = dir.file("level");
    auto w = make_writer(path);
    umask(old_umask);

    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(pipe_writer, delivers_whole_records_in_order_to_a_reader_and_keeps_its_own_path)
{
    temp_dir dir;
    std::string path = dir.file("level");
    std::vector<char> caller_buffer(path.begin(), path.end());
    caller_buffer.push_back('\0');
    writer_ptr w(pipe_writer_create(caller_buffer.data()));
    // The path belongs to the caller's configuration node, which may go.
    std::fill(caller_buffer.begin(), caller_buffer.end() - 1, 'x');

    fifo_reader reader(path, 4);
    ASSERT_TRUE(reader.wait_open());
    for (uint32_t i = 1; i <= 50; ++i)
        write_u32(w.get(), i);
    ASSERT_TRUE(reader.wait_records(50));
    auto records = reader.records();
    for (uint32_t i = 0; i < 50; ++i)
        EXPECT_EQ(as_u32(records[i]), i + 1);
    EXPECT_EQ(reader.partial_bytes(), 0u);
}

TEST(pipe_writer, opens_its_descriptor_close_on_exec_and_closes_it_on_destroy)
{
    temp_dir dir;
    std::string path = dir.file("level");
    auto w = make_writer(path);
    fifo_reader reader(path, 4);
    ASSERT_TRUE(reader.wait_open());
    write_u32(w.get(), 7);
    ASSERT_TRUE(reader.wait_records(1));

    // The reader's own descriptor points at the path too; find the writer's.
    int writer_fd = -1;
    for (int fd : fds_open_on(path))
        if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY)
            writer_fd = fd;
    ASSERT_GE(writer_fd, 0);
    EXPECT_TRUE(fcntl(writer_fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(writer_fd, F_GETFL) & O_NONBLOCK);

    w.reset();
    for (int fd : fds_open_on(path))
        EXPECT_NE(fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY) << "writer descriptor left open";
}

TEST(pipe_writer, drops_records_while_no_reader_and_finds_a_reader_that_comes_later)
{
    using clock = std::chrono::steady_clock;
    temp_dir dir;
    std::string path = dir.file("level");
    auto w = make_writer(path);
    const auto before_first_attempt = clock::now();
    for (uint32_t i = 0; i < 100; ++i)
        write_u32(w.get(), 1000 + i); // no reader: each returns at once

    // Opening is retried at most every 250 ms, so every record written
    // sooner than that after the failed attempt is dropped too, and the
    // first to arrive was written at least that long after it, however
    // fast or slow the machine. Each record carries its number in
    // `returned`, which keeps when its write came back.
    fifo_reader reader(path, 4);
    ASSERT_TRUE(reader.wait_open());
    std::vector<clock::time_point> returned;
    for (uint32_t i = 0; i < 500 && reader.records().empty(); ++i) {
        write_u32(w.get(), i);
        returned.push_back(clock::now());
        reader.wait_records(1, 10ms);
    }
    // Once the writer has a reader, it loses nothing: the last record
    // written comes too.
    const auto last = static_cast<uint32_t>(returned.size() - 1);
    EXPECT_TRUE(reader.wait_until([last](const auto &got) {
        return !got.empty() && as_u32(got.back()) == last;
    }));
    auto records = reader.records();
    ASSERT_FALSE(records.empty());
    for (const auto &r : records)
        ASSERT_LT(as_u32(r), 1000u) << "a record written with no reader was kept";
    const uint32_t first = as_u32(records.front());
    ASSERT_LT(first, returned.size());
    EXPECT_GE(returned[first] - before_first_attempt, 250ms)
        << "reopened sooner than 250 ms after the attempt that found no reader";
    EXPECT_EQ(as_u32(records.back()), returned.size() - 1);
}

TEST(pipe_writer, drops_whole_records_when_the_pipe_is_full_and_never_blocks)
{
    temp_dir dir;
    std::string path = dir.file("level");
    auto w = make_writer(path);
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);
    long capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);

    // Three records' worth more than the pipe holds, with a 6-byte record
    // so the capacity is not a whole number of records.
    constexpr size_t record_size = 6;
    auto to_write = static_cast<uint32_t>(capacity / record_size + 3);
    for (uint32_t i = 0; i < to_write; ++i) {
        unsigned char record[record_size] = {};
        std::memcpy(record, &i, sizeof i);
        pipe_writer_write(w.get(), record, sizeof record);
    }

    std::vector<unsigned char> got(static_cast<size_t>(capacity) + 64);
    ssize_t n = read(reader, got.data(), got.size());
    close(reader);
    ASSERT_GT(n, 0);
    ASSERT_EQ(static_cast<size_t>(n) % record_size, 0u) << "a record was torn";
    size_t count = static_cast<size_t>(n) / record_size;
    EXPECT_EQ(count, static_cast<size_t>(capacity) / record_size);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, &got[i * record_size], sizeof v);
        EXPECT_EQ(v, i);
    }
}

// An output asks before it works out a record: ready only while a record
// would reach a reader.
TEST(pipe_writer, is_ready_only_while_a_record_would_reach_a_reader)
{
    signal(SIGPIPE, SIG_DFL);
    temp_dir dir;
    std::string path = dir.file("level");
    auto w = make_writer(path);
    EXPECT_FALSE(pipe_writer_ready(w.get())) << "no reader";
    auto tried = std::chrono::steady_clock::now();
    EXPECT_TRUE(fds_open_on(path).empty());

    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);
    bool ready = pipe_writer_ready(w.get());
    if (std::chrono::steady_clock::now() - tried < 250ms) {
        EXPECT_FALSE(ready) << "opens are paced 250 ms apart";
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(pipe_writer_ready(w.get()));

    // A reader that stalls: not ready while the pipe stays full.
    long capacity = fcntl(reader, F_GETPIPE_SZ);
    for (long i = 0; i <= capacity / 4; ++i)
        write_u32(w.get(), 7);
    EXPECT_FALSE(pipe_writer_ready(w.get())) << "full";
    EXPECT_FALSE(pipe_writer_ready(w.get())) << "still full";
    std::vector<unsigned char> drained(static_cast<size_t>(capacity));
    while (read(reader, drained.data(), drained.size()) > 0) {
    }
    EXPECT_TRUE(pipe_writer_ready(w.get())) << "drained";

    // A reader that goes away while stalled lets go of the pipe at once.
    for (long i = 0; i <= capacity / 4; ++i)
        write_u32(w.get(), 7);
    close(reader);
    EXPECT_FALSE(pipe_writer_ready(w.get()));
    EXPECT_TRUE(fds_open_on(path).empty());
    EXPECT_FALSE(pipe_writer_ready(w.get()));
    EXPECT_FALSE(sigpipe_pending());
}

TEST(pipe_writer, is_never_ready_where_it_may_not_write)
{
    temp_dir dir;
    std::string path = dir.file("plain");
    std::ofstream(path) << "x";
    alsa_messages messages;
    auto w = make_writer(path);
    EXPECT_FALSE(pipe_writer_ready(w.get()));
    EXPECT_FALSE(pipe_writer_ready(nullptr));
}

// The test process keeps SIGPIPE's default action: if the writer let one
// through, the process would die here.
TEST(pipe_writer, survives_a_reader_that_goes_away_and_reopens_for_the_next_one)
{
    signal(SIGPIPE, SIG_DFL);
    temp_dir dir;
    std::string path = dir.file("level");
    auto w = make_writer(path);
    {
        fifo_reader first(path, 4);
        ASSERT_TRUE(first.wait_open());
        write_u32(w.get(), 1);
        ASSERT_TRUE(first.wait_records(1));
    }
    for (uint32_t i = 0; i < 5; ++i)
        write_u32(w.get(), 100 + i); // EPIPE
    EXPECT_FALSE(sigpipe_pending());

    fifo_reader second(path, 4);
    ASSERT_TRUE(second.wait_open());
    ASSERT_TRUE(write_until_read(w.get(), second, 2));
    EXPECT_EQ(as_u32(second.records().front()), 2u);
}

// A FIFO removed while the player plays (by hand, by a tmp cleaner) is
// made again at the next open attempt, and a reader of the new one is
// served; the records meanwhile are dropped.
TEST(pipe_writer, makes_a_removed_fifo_again_and_serves_its_reader)
{
    temp_dir dir;
    std::string path = dir.file("level");
    auto w = make_writer(path);
    {
        fifo_reader first(path, 4);
        ASSERT_TRUE(first.wait_open());
        write_u32(w.get(), 1);
        ASSERT_TRUE(first.wait_records(1));
    }
    ASSERT_EQ(unlink(path.c_str()), 0);
    write_u32(w.get(), 2); // EPIPE: the old reader is gone
    struct stat st {};
    for (int tries = 0; tries < 100 && lstat(path.c_str(), &st) != 0; ++tries) {
        write_u32(w.get(), 3);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << "the FIFO was not made again";
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    fifo_reader second(path, 4);
    ASSERT_TRUE(second.wait_open());
    ASSERT_TRUE(write_until_read(w.get(), second, 4));
    EXPECT_EQ(as_u32(second.records().front()), 4u);
}

// What the host program's thread had in its mask and pending set is what it
// has afterwards, whatever our write did.
struct host_signal_case {
    const char *name;
    bool host_blocks_sigpipe;
    bool host_sigpipe_pending;
};

class pipe_writer_host_signals : public testing::TestWithParam<host_signal_case> {};

TEST_P(pipe_writer_host_signals, leaves_the_host_mask_and_pending_sigpipe_as_they_were)
{
    const auto &c = GetParam();
    signal(SIGPIPE, SIG_DFL);
    temp_dir dir;
    std::string path = dir.file("level");
    auto w = make_writer(path);
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    write_u32(w.get(), 1);
    close(reader); // the next write meets EPIPE

    sigset_t host_mask;
    sigemptyset(&host_mask);
    sigaddset(&host_mask, SIGUSR2);
    if (c.host_blocks_sigpipe)
        sigaddset(&host_mask, SIGPIPE);
    sigset_t saved;
    pthread_sigmask(SIG_SETMASK, &host_mask, &saved);
    if (c.host_sigpipe_pending)
        pthread_kill(pthread_self(), SIGPIPE);

    write_u32(w.get(), 2);

    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGPIPE), c.host_blocks_sigpipe ? 1 : 0);
    EXPECT_EQ(sigismember(&after, SIGUSR2), 1);
    EXPECT_EQ(sigpipe_pending(), c.host_sigpipe_pending);

    if (c.host_sigpipe_pending) {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        timespec zero{};
        sigtimedwait(&pipe_only, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    cases, pipe_writer_host_signals,
    testing::Values(host_signal_case{"sigpipe_unblocked", false, false},
                    host_signal_case{"sigpipe_blocked", true, false},
                    host_signal_case{"sigpipe_blocked_and_pending", true, true}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Something that is not a FIFO at the path, before or after the writer
// was created: nothing is written through it, and it is said once.
struct not_a_fifo_case {
    const char *name;
    bool replace_after_create;
    void (*make)(const std::string &path, const std::string &dir);
};

class pipe_writer_not_a_fifo : public testing::TestWithParam<not_a_fifo_case> {};

TEST_P(pipe_writer_not_a_fifo, writes_nothing_and_reports_once)
{
    const auto &c = GetParam();
    temp_dir dir;
    std::string path = dir.file("level");
    std::string target = dir.file("target");
    ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
    fifo_reader target_reader(target, 4);
    ASSERT_TRUE(target_reader.wait_open());

    alsa_messages messages;
    writer_ptr w;
    if (c.replace_after_create) {
        w = make_writer(path);
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    c.make(path, dir.path());
    if (!c.replace_after_create)
        w = make_writer(path);

    for (uint32_t i = 0; i < 20; ++i) {
        write_u32(w.get(), i);
        if (i == 10)
            std::this_thread::sleep_for(300ms); // past the reopen interval
    }
    std::this_thread::sleep_for(50ms);

    EXPECT_TRUE(target_reader.records().empty());
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(read_file(path), "keep");
    }
    if (S_ISDIR(st.st_mode)) {
        EXPECT_TRUE(std::filesystem::is_empty(path));
    }
    // A dangling symlink is not followed to create a FIFO at its target.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.file("nowhere"))));
    EXPECT_EQ(messages.count(path), 1u);
    EXPECT_EQ(messages.all().size(), 1u);
}

namespace {
void make_regular_file(const std::string &path, const std::string &)
{
    std::ofstream(path) << "keep";
}
void make_directory(const std::string &path, const std::string &)
{
    mkdir(path.c_str(), 0755);
}
void make_symlink_to_fifo(const std::string &path, const std::string &dir)
{
    symlink((dir + "/target").c_str(), path.c_str());
}
void make_dangling_symlink(const std::string &path, const std::string &dir)
{
    symlink((dir + "/nowhere").c_str(), path.c_str());
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    cases, pipe_writer_not_a_fifo,
    testing::Values(not_a_fifo_case{"regular_file", false, make_regular_file},
                    not_a_fifo_case{"directory", false, make_directory},
                    not_a_fifo_case{"symlink_to_a_fifo", false, make_symlink_to_fifo},
                    not_a_fifo_case{"dangling_symlink", false, make_dangling_symlink},
                    not_a_fifo_case{"regular_file_later", true, make_regular_file},
                    not_a_fifo_case{"directory_later", true, make_directory},
                    not_a_fifo_case{"symlink_to_a_fifo_later", true, make_symlink_to_fifo}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// A path far longer than a message line: the message still names both of
// its ends and ends with the reason, and the shortening in between splits no
// UTF-8 character.
namespace {
struct long_path_case {
    const char *name;
    const char *piece; // repeated into one file name of 5000 bytes or more
};

bool is_utf8(const std::string &text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80         ? 1
                                   : (lead >> 5) == 6  ? 2
                                   : (lead >> 4) == 14 ? 3
                                   : (lead >> 3) == 30 ? 4
                                                       : 0;
        if (length == 0 || at + length > text.size())
            return false;
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
                return false;
        at += length;
    }
    return true;
}
} // namespace

class pipe_writer_long_path : public testing::TestWithParam<long_path_case> {};

TEST_P(pipe_writer_long_path, is_shortened_in_its_middle_and_the_reason_kept)
{
    temp_dir dir;
    std::string name;
    while (name.size() < 5000)
        name += GetParam().piece;
    const std::string path = dir.file(name);

    alsa_messages messages;
    writer_ptr w = make_writer(path);
    for (uint32_t i = 0; i < 3; ++i)
        write_u32(w.get(), i);

    ASSERT_EQ(messages.all().size(), 1u);
    const std::string message = messages.all()[0];
    EXPECT_TRUE(message.ends_with(std::string(": ") + strerror(ENAMETOOLONG))) << message;
    EXPECT_NE(message.find("tarselalsa: " + dir.path() + "/" + GetParam().piece),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(name.substr(name.size() - 60) + ": "), std::string::npos) << message;
    EXPECT_LT(message.size(), name.size());
    EXPECT_TRUE(is_utf8(message)) << message;
}

INSTANTIATE_TEST_SUITE_P(cases, pipe_writer_long_path,
                         testing::Values(long_path_case{"ascii", "a"},
                                         long_path_case{"two_byte_characters", "\xc3\xa9"},
                                         long_path_case{"three_byte_characters", "\xe2\x82\xac"}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });
namespace {

// What a reader's descriptor holds now, read without waiting.
std::vector<uint32_t> read_u32s(int fd)
{
    std::vector<uint32_t> values;
    uint32_t v = 0;
    while (read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v))
        values.push_back(v);
    return values;
}

int open_reader(const std::string &path)
{
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// As the outputs write: ask first, then write.
void offer_u32(pipe_writer *w, uint32_t value)
{
    if (pipe_writer_ready(w))
        write_u32(w, value);
}

} // namespace

// A reader that leaves records unread and goes, and one that opens before
// the writer's next record: the kernel would hand the new reader the old
// bytes, and no EPIPE tells the writer.
struct reader_change_case {
    const char *name;
    bool fill_the_pipe;        // the old reader stalled until no record fitted
    bool new_opens_before_old; // the two overlap instead of one following
};

void PrintTo(const reader_change_case &c, std::ostream *os) { *os << c.name; }

class pipe_writer_reader_change : public testing::TestWithParam<reader_change_case> {};

TEST_P(pipe_writer_reader_change, the_new_reader_gets_nothing_the_old_one_left)
{
    const auto &c = GetParam();
    signal(SIGPIPE, SIG_DFL);
    temp_dir dir;
    std::string path = dir.file("level");
    auto w = make_writer(path);
    int old_reader = open_reader(path);
    ASSERT_GE(old_reader, 0);
    fcntl(old_reader, F_SETPIPE_SZ, 4096);
    ASSERT_TRUE(pipe_writer_ready(w.get()));
    const uint32_t old_records = c.fill_the_pipe ? 5000 : 125;
    for (uint32_t i = 1; i <= old_records; ++i)
        offer_u32(w.get(), i);
    if (c.fill_the_pipe) {
        ASSERT_FALSE(pipe_writer_ready(w.get())) << "the pipe is full";
    }

    int new_reader = -1;
    if (c.new_opens_before_old)
        new_reader = open_reader(path);
    close(old_reader);
    if (!c.new_opens_before_old)
        new_reader = open_reader(path);
    ASSERT_GE(new_reader, 0);
    offer_u32(w.get(), 100000);
    offer_u32(w.get(), 100001);

    EXPECT_EQ(read_u32s(new_reader), (std::vector<uint32_t>{100000, 100001}));
    close(new_reader);
    EXPECT_FALSE(sigpipe_pending());
}

INSTANTIATE_TEST_SUITE_P(
    cases, pipe_writer_reader_change,
    testing::Values(reader_change_case{"records_left_unread", false, false},
                    reader_change_case{"pipe_left_full", true, false},
                    reader_change_case{"readers_overlap", false, true},
                    reader_change_case{"full_pipe_readers_overlap", true, true}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Two writers of one FIFO (two scopes naming the same pipe) lose nothing
// through each other: only a reader's going empties the pipe.
TEST(pipe_writer, two_writers_of_one_fifo_keep_each_others_records)
{
    temp_dir dir;
    std::string path = dir.file("level");
    auto first = make_writer(path);
    auto second = make_writer(path);
    int reader = open_reader(path);
    ASSERT_GE(reader, 0);
    std::vector<uint32_t> written;
    for (uint32_t i = 1; i <= 40; ++i) {
        offer_u32(i % 2 ? first.get() : second.get(), i);
        written.push_back(i);
    }
    EXPECT_EQ(read_u32s(reader), written);
    close(reader);
}

// A reader that stays keeps what it has not read yet, while others come
// and go beside it only as writers.
TEST(pipe_writer, a_reader_that_stays_keeps_its_unread_records)
{
    temp_dir dir;
    std::string path = dir.file("level");
    auto w = make_writer(path);
    int reader = open_reader(path);
    ASSERT_GE(reader, 0);
    for (uint32_t i = 1; i <= 10; ++i)
        offer_u32(w.get(), i);
    int other_writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other_writer, 0);
    close(other_writer);
    for (uint32_t i = 11; i <= 20; ++i)
        offer_u32(w.get(), i);
    std::vector<uint32_t> expected;
    for (uint32_t i = 1; i <= 20; ++i)
        expected.push_back(i);
    EXPECT_EQ(read_u32s(reader), expected);
    close(reader);
}
