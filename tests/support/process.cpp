// SPDX-License-Identifier: MIT
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

// Starts children with posix_spawn, or with fork for a function of the test's own, and follows
// each through pid_ and reaped_. The command constructors all go through spawn(), which chooses
// where output goes; a failed start leaves pid_ at -1, and the later calls then do nothing or
// return -1. Once a child is reaped, reaped_ is set or pid_ cleared, so that a process id the
// kernel may reuse is not signalled. run() adds the log handling for commands that simply run to
// their end.
extern char **environ;

namespace tarselalsa_test {

namespace {

// Names are compared whole, up to the '=', so an entry for PATH leaves PATH_X alone. An entry such
// as "DESTDIR=" sets the variable to an empty value; it does not remove it.
std::vector<std::string> merged_environment(const environment &extra)
{
    std::vector<std::string> out;
    auto key_of = [](const std::string &entry) {
        return entry.substr(0, entry.find('='));
    };
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto &x : extra)
            replaced = replaced || key_of(x) == key_of(entry);
        if (!replaced)
            out.push_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// The pointers borrow the strings' own buffers, so v must stay alive and unchanged until the spawn
// call returns. The closing null is the end mark that exec-style argument lists need.
std::vector<char *> c_strings(std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (auto &s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

process::process(const std::vector<std::string> &argv, const environment &env,
                 const std::string &log_path, int stderr_fd)
{
    spawn(argv, env, &log_path, nullptr, stderr_fd);
}

process::process(const std::vector<std::string> &argv, const environment &env, piped_output)
{
    spawn(argv, env, nullptr);
}

process::process(const std::vector<std::string> &argv, const environment &env,
                 const on_terminal &tty)
{
    spawn(argv, env, nullptr, &tty.slave);
}

process::process(const std::function<void()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        body();
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed a second time.
        _exit(0);
    }
    // A failed fork stores -1 here, so started() is false.
    pid_ = pid;
}

void process::spawn(const std::vector<std::string> &argv, const environment &env,
                    const std::string *log_path, const std::string *terminal, int stderr_fd)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = merged_environment(env);
    auto c_args = c_strings(args);
    auto c_envs = c_strings(envs);

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (terminal) {
        // Opened after setsid and without O_NOCTTY: it becomes the
        // session's controlling terminal, as a login shell's does.
        posix_spawn_file_actions_addopen(&actions, 1, terminal->c_str(), O_RDWR, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else if (log_path) {
        posix_spawn_file_actions_addopen(&actions, 1, log_path->c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // File actions run in the order they were added, so descriptor 1 is already the log when
        // it is copied to 2. Both then share one open file.
        posix_spawn_file_actions_adddup2(&actions, stderr_fd >= 0 ? stderr_fd : 1, 2);
    } else {
        // Close-on-exec keeps the original pipe ends out of this child and of others spawned
        // later, where a stray write end would hold back end-of-file. The dup2 copies on 1 and 2
        // do not carry the flag and survive.
        if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
            // Descriptors still at -1 were never opened and are skipped.
            for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
                if (fd >= 0)
                    close(fd);
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    }
    // A child of its own process group, so a terminal's Ctrl-C in a
    // developer's shell does not reach it twice and kill() stays exact.
    // Whatever the test runner did to its own signals, the child starts
    // with the defaults and nothing blocked, as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // On a terminal of its own: a session of its own (and so a process
    // group of its own too).
    const short group = terminal ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attr, group | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Zero makes the child's own pid its group id. The value counts only with
    // POSIX_SPAWN_SETPGROUP, so not for a terminal child.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    pid_t pid = -1;
    if (posix_spawnp(&pid, c_args[0], &actions, &attr, c_args.data(), c_envs.data()) == 0)
        pid_ = pid;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (!log_path && !terminal) {
        // The parent must drop its write ends, or its reads would never see end-of-file after the
        // child exits.
        close(out_pipe[1]);
        close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
    }
}

process::~process() { release(); }

// Leaves the object as if nothing had been started, so the move assignment can take over another
// child. The blocking wait4 after SIGKILL keeps a zombie from staying behind.
void process::release()
{
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait4(pid_, &status_, 0, &usage_);
    }
    close_out();
    close_err();
    pid_ = -1;
    reaped_ = false;
}

// The member initializers have already set pid_ and both descriptors to -1, so the release()
// inside the assignment finds nothing to end.
process::process(process &&other) noexcept { *this = std::move(other); }

process &process::operator=(process &&other) noexcept
{
    // Without this test, moving an object onto itself would kill its own child.
    if (this != &other) {
        release();
        // Clearing the source's pid and descriptors leaves one owner, so its destructor neither
        // kills the child nor closes the pipes.
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
        reaped_ = std::exchange(other.reaped_, false);
        usage_ = other.usage_;
        out_fd_ = std::exchange(other.out_fd_, -1);
        err_fd_ = std::exchange(other.err_fd_, -1);
    }
    return *this;
}

void process::close_out()
{
    if (out_fd_ >= 0)
        close(out_fd_);
    out_fd_ = -1;
}

void process::close_err()
{
    if (err_fd_ >= 0)
        close(err_fd_);
    err_fd_ = -1;
}

void process::kill()
{
    // running() first collects a child that has already ended, which preserves its real exit
    // status.
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait4(pid_, &status_, 0, &usage_);
        reaped_ = true;
    }
}

bool process::running()
{
    if (pid_ <= 0 || reaped_)
        return false;
    // Asking also reaps: when the child has ended, this call stores its status and CPU usage,
    // which wait() and usage() then report. With WNOHANG it returns 0 while the child still runs.
    if (wait4(pid_, &status_, WNOHANG, &usage_) == pid_)
        reaped_ = true;
    return !reaped_;
}

void process::signal(int sig)
{
    if (running())
        ::kill(pid_, sig);
}

// Polls every 10 ms. A child reaped earlier gives its stored status at once, and one that never
// started gives -1, like a timeout.
int process::wait(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checked before the deadline, so a child that has ended by then is still reported with its
    // own status.
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            wait4(pid_, &status_, 0, &usage_);
            reaped_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

double cpu_seconds(const rusage &u)
{
    // Seconds and microseconds are summed apart: 1.25 s user and 0.5 s system give 1 + 750000 /
    // 1e6 = 1.75.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool run_result::ok() const
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

run_result run(const std::vector<std::string> &argv, const environment &env,
               std::chrono::milliseconds timeout, const std::string &log_path)
{
    // The child appends to the log, so the earlier length marks where its output begins: with 120
    // bytes before and 150 after, the last 30 are returned.
    const std::size_t before = read_file(log_path).size();
    process p(argv, env, log_path);
    run_result r;
    r.status = p.wait(timeout);
    const std::string all = read_file(log_path);
    r.output = all.size() > before ? all.substr(before) : std::string();
    return r;
}

std::string find_program(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, which lets run() measure a log that
    // does not exist yet as 0 bytes.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
    // The temporary stream closes at the end of this statement, so the text has been handed to the
    // file before the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace tarselalsa_test
