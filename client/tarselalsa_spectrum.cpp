// SPDX-License-Identifier: MIT
// tarselalsa-spectrum: draws the band values that the plug-in's spectrum
// output writes into the spectrum pipe, as a bar per band over the whole
// terminal window, or as one line of numbers per record when standard
// output is not a terminal.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console_output.h"
#include "console_pipes.h"
#include "spectrum_alsa_configuration.h"
#include "spectrum_frame.h"
#include "spectrum_layout.h"
#include "spectrum_options.h"
#include "spectrum_pipe.h"
#include "spectrum_records.h"
#include "spectrum_screen.h"
#include "spectrum_settings.h"
#include "spectrum_terminal.h"

using namespace spectrum_view;

namespace {

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t suspend_requested = 0;
volatile sig_atomic_t continued = 0;

void on_stop(int) { stop_requested = 1; }
void on_resize(int) { resized = 1; }
void on_suspend(int) { suspend_requested = 1; }
void on_continue(int) { continued = 1; }

// How often a path that is missing or unreadable is tried again.
constexpr int retry_ms = 100;

// The handled signals stay blocked except while the loop waits in ppoll,
// so none of them can slip in between checking the flags and waiting.
sigset_t take_signals()
{
    tarselalsa_console::ignore_sigpipe();

    sigset_t handled;
    sigemptyset(&handled);
    const struct {
        int signal_number;
        void (*handler)(int);
    } table[] = {{SIGINT, on_stop},
                 {SIGTERM, on_stop},
                 {SIGHUP, on_stop},
                 {SIGWINCH, on_resize},
                 {SIGTSTP, on_suspend},
                 {SIGCONT, on_continue}};
    for (const auto &entry : table) {
        struct sigaction action {};
        action.sa_handler = entry.handler;
        sigemptyset(&action.sa_mask);
        sigaction(entry.signal_number, &action, nullptr);
        sigaddset(&handled, entry.signal_number);
    }
    sigset_t waiting_mask;
    sigprocmask(SIG_BLOCK, &handled, &waiting_mask);
    for (const auto &entry : table)
        sigdelset(&waiting_mask, entry.signal_number);
    return waiting_mask;
}

bool stop_pending()
{
    sigset_t pending;
    sigpending(&pending);
    return stop_requested || sigismember(&pending, SIGINT) || sigismember(&pending, SIGTERM) ||
           sigismember(&pending, SIGHUP);
}

// Waits for the pipe to have something (or, while it is not open, for the
// next retry), or for a signal. Returns true when the pipe wants reading.
bool wait_for_pipe(const spectrum_pipe &pipe, const sigset_t &waiting_mask)
{
    pollfd fds[1] = {{pipe.fd(), POLLIN, 0}};
    const timespec retry{0, retry_ms * 1000000L};
    int ready = pipe.is_open() ? ppoll(fds, 1, nullptr, &waiting_mask)
                               : ppoll(nullptr, 0, &retry, &waiting_mask);
    // Woken by a signal (a resize, a continue) with records already queued:
    // read them first, so the redraw the signal asks for shows the newest
    // record instead of the one before them.
    if (ready < 0 && pipe.is_open())
        ready = poll(fds, 1, 0);
    return ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
}

// Standard output, waiting for room where a stop signal gets through. Once it
// has failed, or taken nothing for 2 s after a stop, nothing more is tried:
// leaving the screen would only wait as long again.
class standard_output {
public:
    explicit standard_output(const sigset_t &waiting_mask)
        : output_(STDOUT_FILENO), waiting_mask_(waiting_mask)
    {
    }

    bool write(const std::string &bytes)
    {
        usable_ = usable_ &&
                  output_.write_all(bytes.data(), bytes.size(), waiting_mask_, stop_requested);
        return usable_;
    }

private:
    tarselalsa_console::stoppable_output output_;
    const sigset_t &waiting_mask_;
    bool usable_ = true;
};

void say(const std::string &line)
{
    write_all(STDERR_FILENO, "tarselalsa-spectrum: " + line + "\n");
}

// Standard output is a pipe or a file: every record as a line of numbers.
int run_plain(const spectrum_settings &settings, const sigset_t &waiting_mask,
              standard_output &output)
{
    spectrum_pipe pipe(settings.pipe);
    record_assembler records(settings.bands);
    std::string said;
    std::string lines;
    while (!stop_requested) {
        if (suspend_requested) {
            // Ctrl-Z: nothing of the terminal to give back; just stop.
            suspend_requested = 0;
            kill(getpid(), SIGSTOP);
        }
        if (!pipe.open() && pipe.problem() != said) {
            said = pipe.problem();
            say(said);
        }
        if (pipe.is_open())
            said.clear();
        if (!wait_for_pipe(pipe, waiting_mask))
            continue;
        lines.clear();
        const auto outcome = pipe.drain([&](const unsigned char *bytes, std::size_t length) {
            records.take(bytes, length, [&](const std::vector<std::uint16_t> &values) {
                for (std::size_t band = 0; band < values.size(); ++band) {
                    if (band)
                        lines += ' ';
                    lines += std::to_string(values[band]);
                }
                lines += '\n';
            });
        });
        if (outcome == spectrum_pipe::drained::writers_gone)
            records.drop_partial();
        if (!lines.empty() && !output.write(lines))
            return stop_pending() ? 0 : 1;
    }
    return 0;
}

// Standard output is a terminal: the bars over the whole window.
int run_terminal(const spectrum_settings &settings, const sigset_t &waiting_mask,
                 standard_output &output)
{
    const frame_style style{locale_is_utf8(), colour_wanted(getenv("TERM"), getenv("COLORTERM"),
                                                            getenv("NO_COLOR"))};
    full_screen screen(STDOUT_FILENO,
                       [&output](const std::string &bytes) { return output.write(bytes); });
    spectrum_pipe pipe(settings.pipe);
    record_assembler records(settings.bands);
    std::vector<std::uint16_t> newest(settings.bands, 0);
    bool flowing = false; // a record came from the writers there are now
    bool dirty = true;
    bool clear = false;
    std::string shown_note;
    screen_layout layout;
    auto measure = [&] {
        const window_size size = terminal_window(STDOUT_FILENO);
        layout = lay_out(size.width, size.height, settings.bands, settings.log_f, settings.log_y);
    };
    if (!screen.enter())
        return stop_pending() ? 0 : 1;
    // Where terminfo knows the terminal, a frame sends only what changed;
    // elsewhere every frame is the whole window in plain ANSI sequences.
    const std::unique_ptr<curses_screen> curses = curses_screen::open(getenv("TERM"), style.colour);
    measure();

    while (!stop_requested) {
        if (suspend_requested) {
            // Ctrl-Z: hand the terminal back as it was, stop, and take it over
            // again when the shell continues the job.
            suspend_requested = 0;
            screen.leave();
            kill(getpid(), SIGSTOP);
            if (!screen.enter())
                return stop_pending() ? 0 : 1;
            resized = 1;
        }
        if (continued) {
            // Stopped by someone else (the shell wrote its line, another
            // job drew): what the terminal shows is not the picture any more.
            continued = 0;
            resized = 1;
        }
        if (resized) {
            resized = 0;
            measure();
            dirty = clear = true;
            if (curses)
                curses->repaint();
        }
        if (!pipe.is_open())
            pipe.open();
        // What the top row says: why there is no pipe, or that nothing
        // writes into it. A retry that changes nothing draws nothing.
        const std::string note = !pipe.is_open() ? pipe.problem()
                                 : flowing       ? std::string()
                                                 : "waiting for a player to write into " +
                                                 settings.pipe;
        if (note != shown_note) {
            shown_note = note;
            dirty = true;
        }
        if (dirty) {
            const std::string frame =
                curses ? curses->draw(fill_frame(layout, newest, settings.max, style, note),
                                      bar_colours(layout, style))
                       : (clear ? "\033[2J" : "") +
                             render_frame(layout, newest, settings.max, style, note);
            if (!frame.empty() && !output.write(frame))
                return stop_pending() ? 0 : 1;
            dirty = clear = false;
        }
        if (!wait_for_pipe(pipe, waiting_mask))
            continue;
        // Of all that is queued only the newest whole record is drawn: the
        // window shows now, not a backlog.
        bool got = false;
        const auto outcome = pipe.drain([&](const unsigned char *bytes, std::size_t length) {
            records.take(bytes, length, [&](const std::vector<std::uint16_t> &values) {
                newest = values;
                got = true;
            });
        });
        if (got) {
            flowing = dirty = true;
        }
        if (outcome == spectrum_pipe::drained::writers_gone) {
            // Nothing plays any more: empty bars until the next player.
            records.drop_partial();
            newest.assign(settings.bands, 0);
            flowing = false;
            dirty = true;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_CTYPE, "");
    const command_line options =
        parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.error.empty()) {
        std::fprintf(stderr, "tarselalsa-spectrum: %s\n%s", options.error.c_str(), usage_text);
        return 2;
    }
    if (options.help) {
        std::fputs(usage_text, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    configuration_lookup found = look_up_alsa_configuration();
    for (const std::string &note : found.notes)
        say(note);
    spectrum_settings settings = found.settings;
    if (options.pipe)
        settings.pipe = *options.pipe;
    if (options.bands)
        settings.bands = *options.bands;
    if (options.max)
        settings.max = *options.max;
    if (found.no_pipe && !options.pipe) {
        say(std::string("the ALSA configuration turns the spectrum output off (") + scope_node +
            ".spectrum is \"\"); give the pipe to read");
        return 1;
    }
    if (found.no_bands && !options.bands) {
        say(std::string("the ALSA configuration turns the spectrum output off (") + scope_node +
            ".spectrum_size is 0); give --bands N");
        return 1;
    }

    const sigset_t waiting_mask = take_signals();
    standard_output output(waiting_mask);
    return isatty(STDOUT_FILENO) ? run_terminal(settings, waiting_mask, output)
                                 : run_plain(settings, waiting_mask, output);
}
