// SPDX-License-Identifier: MIT
#include "tmux_session.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace tarselalsa_test {

using namespace std::chrono_literals;

namespace {

// The session every command names.
const std::string session = "t";

// A UTF-8 screen row split into its cells.
std::vector<std::string> cells_of(const std::string &row)
{
    std::vector<std::string> cells;
    for (std::size_t at = 0; at < row.size();) {
        const auto lead = static_cast<unsigned char>(row[at]);
        // The lead byte alone gives the length: 0x41 is one byte, 0xc3 starts two, 0xe2 three and
        // 0xf0 four. substr stops at the row's end, so a glyph cut short there still makes one
        // last cell and the loop ends.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2
                                                 : lead < 0xf0   ? 3
                                                                 : 4;
        cells.push_back(row.substr(at, length));
        at += length;
    }
    return cells;
}

} // namespace

std::string tmux_screen::cell(int row, int column) const
{
    // Row and column are checked before anything is indexed, so a test may ask for any position,
    // negative or past a short row, and gets a blank.
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return " ";
    const auto &r = rows[static_cast<std::size_t>(row)];
    return column >= 0 && column < static_cast<int>(r.size()) ? r[static_cast<std::size_t>(column)]
                                                              : " ";
}

int tmux_screen::row_starting(const std::string &prefix) const
{
    int found = -1;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) {
            // The scan goes on after a match, since only a second one tells a unique row from an
            // ambiguous prefix: matches in rows 3 and 7 give -2, not 3.
            if (found >= 0)
                return -2;
            found = static_cast<int>(i);
        }
    return found;
}

std::string tmux_screen::text() const
{
    std::string out;
    for (const auto &l : lines)
        out += "|" + l + "\n";
    return out;
}

tmux_session::tmux_session(const temp_dir &dir)
    : socket_(dir.file("tmux.sock")), log_(dir.file("tmux.log"))
{
}

tmux_session::~tmux_session()
{
    // kill-server goes through the socket in the temp_dir, so that directory has to outlive the
    // session: declare it first.
    if (started_)
        command({"kill-server"});
}

// tmux's own options go in front of `args`, so a caller may begin with further ones: start()'s
// "-f" still lands before the subcommand, where tmux expects it.
run_result tmux_session::command(std::vector<std::string> args)
{
    // -u: the panes are UTF-8 whatever the test's own locale.
    args.insert(args.begin(), {"tmux", "-u", "-S", socket_});
    return run(args, {"TERM=xterm", "LANG=C.UTF-8"}, 10s, log_);
}

run_result tmux_session::start(const std::string &shell_command, int width, int height)
{
    // The empty configuration keeps the user's own tmux settings out; tmux reads it when the
    // server starts, so later commands need not repeat it.
    run_result r = command({"-f", "/dev/null", "new-session", "-d", "-s", session, "-x",
                            std::to_string(width), "-y", std::to_string(height), shell_command});
    if (r.ok()) {
        // Set as soon as the server is up, so that the destructor stops it whatever becomes of
        // set-option. The caller gets new-session's result.
        started_ = true;
        command({"set-option", "-t", session, "status", "off"});
    }
    return r;
}

run_result tmux_session::send_keys(const std::string &keys)
{
    // Without -l, tmux takes a key name such as Enter as that key and types other text as it
    // stands.
    return command({"send-keys", "-t", session, keys});
}

run_result tmux_session::resize(int width, int height)
{
    return command({"resize-window", "-t", session, "-x", std::to_string(width), "-y",
                    std::to_string(height)});
}

tmux_screen tmux_session::capture()
{
    tmux_screen s;
    // -N keeps trailing spaces, which tmux would otherwise trim from the rows.
    run_result r = command({"capture-pane", "-p", "-N", "-t", session});
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        s.lines.push_back(line);
        s.rows.push_back(cells_of(line));
    }
    run_result d = command({"display", "-p", "-t", session,
                            "#{pane_width} #{pane_height} #{cursor_y} #{cursor_flag} "
                            "#{alternate_on} #{history_size}"});
    // Read in the order of the format above, so the two change together. If tmux prints nothing,
    // the fields keep their defaults, such as cursor_y -1.
    std::istringstream(d.output) >> s.width >> s.height >> s.cursor_y >> s.cursor_visible >>
        s.alternate >> s.history;
    return s;
}

std::vector<std::vector<int>> tmux_session::capture_colours()
{
    std::vector<std::vector<int>> colours;
    run_result r = command({"capture-pane", "-p", "-e", "-N", "-t", session});
    std::istringstream in(r.output);
    std::string line;
    int current = 39; // tmux carries the colour on from the row before
    while (std::getline(in, line)) {
        std::vector<int> row;
        for (std::size_t at = 0; at < line.size();) {
            if (line[at] == '\033' && at + 1 < line.size() && line[at + 1] == '[') {
                // Finds the letter that ends the sequence; what lies between is its parameters.
                // For ESC[1;31m they are "1;31": the 1 is passed over and 31 becomes the current
                // colour.
                const std::size_t end = line.find_first_of("ABCDEFGHJKSTfmnsu", at + 2);
                if (end == std::string::npos)
                    break;
                if (line[end] == 'm') {
                    std::istringstream codes(line.substr(at + 2, end - at - 2));
                    std::string code;
                    // A bare ESC[m is a reset too, but leaves the loop below nothing to read.
                    if (end == at + 2)
                        current = 39;
                    while (std::getline(codes, code, ';')) {
                        const int n = code.empty() ? 0 : std::stoi(code);
                        if (n == 0 || n == 39)
                            current = 39;
                        else if (n >= 30 && n <= 37)
                            current = n;
                    }
                }
                at = end + 1;
                continue;
            }
            const auto lead = static_cast<unsigned char>(line[at]);
            at += lead < 0x80 ? 1 : lead < 0xe0 ? 2
                                : lead < 0xf0   ? 3
                                                : 4;
            // One entry per character, as in cells_of, so both captures share their column
            // indexes.
            row.push_back(current);
        }
        colours.push_back(row);
    }
    return colours;
}

bool tmux_session::wait_for(const std::function<bool(const tmux_screen &)> &ready,
                            tmux_screen &last)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The deadline is checked before a capture, not after it, so a screen that is ready in the
    // last capture still counts.
    while (std::chrono::steady_clock::now() < deadline) {
        last = capture();
        if (ready(last))
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

} // namespace tarselalsa_test
