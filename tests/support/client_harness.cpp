// SPDX-License-Identifier: MIT
#include "client_harness.h"

#include "record_format.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char **environ;

namespace client_test {

namespace {

using clock_type = std::chrono::steady_clock;

int remaining_ms(clock_type::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

client_process::client_process(const std::vector<std::string> &args) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  // Whatever the test runner did to its own signals, the client starts with
  // the defaults and nothing blocked, as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> words{TARSELALSA_CLIENT_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0)
    pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);

  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

client_process::~client_process() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ != -1) ::close(out_fd_);
  if (err_fd_ != -1) ::close(err_fd_);
}

void client_process::shrink_stdout_pipe() { fcntl(out_fd_, F_SETPIPE_SZ, 4096); }

bool client_process::read_until(const std::function<bool(const std::string &)> &done) {
  auto deadline = clock_type::now() + patience;
  char chunk[4096];
  while (!done(out_)) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ == -1 && err_fd_ == -1) return false;
    int ready = poll(fds, 2, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd == -1 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        (i == 0 ? out_ : err_).append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (i == 0 ? out_fd_ : err_fd_) = -1;
      }
    }
  }
  return true;
}

bool client_process::read_until_contains(const std::string &text) {
  return read_until([&](const std::string &out) { return out.find(text) != std::string::npos; });
}

bool client_process::read_until_size(std::size_t bytes) {
  return read_until([&](const std::string &out) { return out.size() >= bytes; });
}

void client_process::send(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

int client_process::wait_exit() {
  if (pid_ <= 0) return -1;
  read_until([](const std::string &) { return false; });
  auto deadline = clock_type::now() + patience;
  int status = 0;
  while (true) {
    pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) break;
    if (reaped < 0 && errno != EINTR) return -1;
    if (remaining_ms(deadline) == 0) return -1;
    std::this_thread::sleep_for(5ms);
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

fifo_writer::fifo_writer(const std::string &path) {
  // Until the client has opened its end, a non-blocking open for writing
  // fails with ENXIO.
  auto deadline = clock_type::now() + patience;
  while (true) {
    fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ != -1 || (errno != ENXIO && errno != ENOENT) || remaining_ms(deadline) == 0) return;
    std::this_thread::sleep_for(2ms);
  }
}

fifo_writer::~fifo_writer() { close(); }

bool fifo_writer::write_bytes(const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

void fifo_writer::close() {
  if (fd_ != -1) ::close(fd_);
  fd_ = -1;
}

std::string level_record(std::uint16_t left_value, std::uint16_t right_value) {
  const std::uint16_t values[2] = {left_value, right_value};
  unsigned char bytes[4];
  encode_u16_le(values, 2, bytes);
  return {reinterpret_cast<const char *>(bytes), sizeof bytes};
}

std::string startup_bytes(const std::string &path) {
  return "Tarsel ALSA Client. Mirel Edition. 2018/09/08\n"
         "Using provided pipe name " + path + "\n\033[?25l";
}

namespace {

std::string bar_line(const char *label, int filled) {
  return label + std::string(static_cast<std::size_t>(filled), '=') +
         std::string(static_cast<std::size_t>(76 - filled), ' ') + "\n";
}

// Reads one bar line at `at`; returns its filled count or -1.
int parse_bar_line(const std::string &drawn, std::size_t &at, const char *label) {
  const std::size_t line_length = 3 + 76 + 1;
  if (drawn.size() < at + line_length || drawn.compare(at, 3, label) != 0) return -1;
  std::size_t bar = at + 3;
  std::size_t filled = 0;
  while (filled < 76 && drawn[bar + filled] == '=') ++filled;
  for (std::size_t i = filled; i < 76; ++i)
    if (drawn[bar + i] != ' ') return -1;
  if (drawn[bar + 76] != '\n') return -1;
  at += line_length;
  return static_cast<int>(filled);
}

}  // namespace

std::string frame_bytes(int left_filled, int right_filled) {
  return bar_line("L: ", left_filled) + bar_line("R: ", right_filled) + "\033[1A\033[1A";
}

std::uint16_t value_for_filled(int filled) {
  return static_cast<std::uint16_t>((filled * 100 + 75) / 76);
}

bool parse_frames(const std::string &drawn, std::vector<std::pair<int, int>> &frames,
                  std::string &why) {
  std::size_t at = 0;
  while (at < drawn.size()) {
    int left_filled = parse_bar_line(drawn, at, "L: ");
    int right_filled = left_filled < 0 ? -1 : parse_bar_line(drawn, at, "R: ");
    if (right_filled < 0 || drawn.compare(at, 8, "\033[1A\033[1A") != 0) {
      why = "malformed frame " + std::to_string(frames.size()) + " at byte " + std::to_string(at);
      return false;
    }
    at += 8;
    frames.emplace_back(left_filled, right_filled);
  }
  return true;
}

}  // namespace client_test
