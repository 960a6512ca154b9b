// SPDX-License-Identifier: MIT
#include "terminal_screen.h"

#include <algorithm>
#include <cstdlib>

namespace tarselalsa_test {

// An empty cell. Filled in from a string, not a literal: GCC 12's optimiser
// warns (-Wrestrict) on a literal assigned to each string of a row.
const std::string blank_cell(1, ' ');

terminal_screen::terminal_screen(int width, int height) : width_(width), height_(height)
{
    resize(width, height);
}

// Drops all content and homes the cursor, so after a change of size the rows stay blank until the
// program draws again.
void terminal_screen::resize(int width, int height)
{
    width_ = width;
    height_ = height;
    cells_.assign(static_cast<std::size_t>(height),
                  std::vector<std::string>(static_cast<std::size_t>(width), blank_cell));
    x_ = y_ = 0;
    wrap_pending_ = false;
}

// A cell holds one whole UTF-8 character, so a row's text can have more bytes than the screen has
// columns.
std::vector<std::string> terminal_screen::rows() const
{
    std::vector<std::string> out;
    for (const auto &row : cells_) {
        std::string text;
        for (const auto &c : row)
            text += c;
        out.push_back(text);
    }
    return out;
}

// Wrapping is put off until the next glyph. At width 80 the 80th glyph lands in column 79 and the
// cursor stays there; the 81st goes to column 0 of the next row. On the bottom row nothing
// scrolls: the wrapped glyph overwrites that same row from its start.
void terminal_screen::put(const std::string &glyph)
{
    if (wrap_pending_) {
        wrap_pending_ = false;
        x_ = 0;
        y_ = std::min(y_ + 1, height_ - 1);
    }
    cells_[static_cast<std::size_t>(y_)][static_cast<std::size_t>(x_)] = glyph;
    last_glyph_ = glyph;
    if (x_ == width_ - 1)
        wrap_pending_ = true;
    else
        ++x_;
}

// Fields are separated by semicolons and counted from 0. For "5;12", index 1 gives 12; for "5" or
// "5;" it gives `otherwise`, as a missing and an empty field count the same.
int terminal_screen::parameter(const std::string &parameters, std::size_t index,
                               int otherwise) const
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = parameters.find(';', start);
        if (start == std::string::npos)
            return otherwise;
        ++start;
    }
    const std::string field = parameters.substr(start, parameters.find(';', start) - start);
    return field.empty() ? otherwise : std::atoi(field.c_str());
}

// Carries out one CSI sequence, given its final byte and the text before it. Sequences it doesn't
// handle are noted in unknown_ instead of being dropped silently.
void terminal_screen::control(char final, const std::string &parameters)
{
    auto &row = cells_[static_cast<std::size_t>(y_)];
    auto blank = [&](int from, int to) { // [from, to) of the cursor's row
        for (int x = std::max(from, 0); x < std::min(to, width_); ++x)
            row[static_cast<std::size_t>(x)] = blank_cell;
    };
    const int n = parameter(parameters, 0, 1);
    if (!parameters.empty() && parameters[0] == '?') {
        if (final == 'h' || final == 'l')
            return; // modes: the alternate screen, the cursor, wrapping
        unknown_ += "CSI " + parameters + final + "\n";
        return;
    }
    switch (final) {
    case 'H':
    case 'f':
        // Positions arrive counted from 1 and are kept from 0: "5;10" sets row 4, column 9. No
        // parameters means the top left corner, and the clamp keeps the cursor on a real cell.
        y_ = std::clamp(parameter(parameters, 0, 1) - 1, 0, height_ - 1);
        x_ = std::clamp(parameter(parameters, 1, 1) - 1, 0, width_ - 1);
        break;
    case 'A':
        y_ = std::max(y_ - n, 0);
        break;
    case 'B':
        y_ = std::min(y_ + n, height_ - 1);
        break;
    case 'C':
        x_ = std::min(x_ + n, width_ - 1);
        break;
    case 'D':
        x_ = std::max(x_ - n, 0);
        break;
    case 'G':
        x_ = std::clamp(n - 1, 0, width_ - 1);
        break;
    case 'd':
        y_ = std::clamp(n - 1, 0, height_ - 1);
        break;
    case 'K': {
        // The default is 0 here, not the 1 used for counts. With the cursor at column 3 of 10, 0
        // blanks columns 3 to 9, 1 blanks 0 to 3, and 2 the whole row.
        const int how = parameter(parameters, 0, 0);
        blank(how == 0 ? x_ : 0, how == 1 ? x_ + 1 : width_);
        break;
    }
    case 'J': {
        const int how = parameter(parameters, 0, 0);
        // Whole rows go first; the cursor's own row is then blanked only in part for 0 and 1. The
        // cursor doesn't move.
        for (int y = 0; y < height_; ++y)
            if ((how == 0 && y > y_) || (how == 1 && y < y_) || how == 2)
                std::fill(cells_[static_cast<std::size_t>(y)].begin(),
                          cells_[static_cast<std::size_t>(y)].end(), blank_cell);
        if (how == 0)
            blank(x_, width_);
        if (how == 1)
            blank(0, x_ + 1);
        break;
    }
    case 'X':
        blank(x_, x_ + n);
        break;
    case 'P':
        // The rest of the row moves left and blanks fill its end. The limit keeps the erase inside
        // the row: at column 8 of 10, a count of 5 removes two cells.
        row.erase(row.begin() + x_, row.begin() + std::min(x_ + n, width_));
        row.resize(static_cast<std::size_t>(width_), blank_cell);
        break;
    case '@':
        // Pushes the rest of the row right; the resize cuts off what passes the edge. At column 7
        // of 10, a count of 5 inserts three blanks and the last three cells are lost.
        row.insert(row.begin() + x_, static_cast<std::size_t>(std::min(n, width_ - x_)), blank_cell);
        row.resize(static_cast<std::size_t>(width_));
        break;
    case 'b':
        for (int i = 0; i < n; ++i)
            put(last_glyph_);
        // Skips the reset below: put() may just have set wrap_pending_, and clearing it would let
        // the next glyph overwrite the last column.
        return;
    case 'm': // colours
    case 'r': // the scrolling region: the window is never scrolled
    case 't': // the window title stack
        break;
    default:
        unknown_ += "CSI " + parameters + final + "\n";
        break;
    }
    wrap_pending_ = false;
}

// Input may be cut anywhere, even inside an escape sequence or a character. An unfinished tail is
// kept in partial_ and put before the next bytes: "ESC [ 3" followed by "1m" acts as one "31m".
void terminal_screen::feed(const std::string &bytes)
{
    const std::string s = partial_ + bytes;
    partial_.clear();
    std::size_t at = 0;
    while (at < s.size()) {
        const auto c = static_cast<unsigned char>(s[at]);
        if (c == 0x1b) {
            // Leaving the loop with `at` still on the ESC keeps the whole sequence for the next
            // call.
            if (at + 1 >= s.size())
                break;
            const char kind = s[at + 1];
            if (kind == '[') {
                // A CSI sequence runs to its first byte in 0x40 to 0x7e; what lies between the
                // bracket and that byte is the parameter text.
                std::size_t end = at + 2;
                while (end < s.size() && (static_cast<unsigned char>(s[end]) < 0x40 ||
                                          static_cast<unsigned char>(s[end]) > 0x7e))
                    ++end;
                if (end >= s.size())
                    break;
                control(s[end], s.substr(at + 2, end - at - 2));
                at = end + 1;
            } else if (kind == '(' || kind == ')') {
                if (at + 2 >= s.size())
                    break;
                at += 3; // character sets: ASCII only is drawn
            } else {
                if (kind == '7') {
                    saved_x_ = x_;
                    saved_y_ = y_;
                } else if (kind == '8') {
                    x_ = saved_x_;
                    y_ = saved_y_;
                } else if (kind == 'M') {
                    y_ = std::max(y_ - 1, 0);
                } else if (kind != '=' && kind != '>') {
                    unknown_ += std::string("ESC ") + kind + "\n";
                }
                wrap_pending_ = false;
                at += 2;
            }
            continue;
        }
        // A line feed moves down but keeps the column; only a carriage return goes back to column
        // 0.
        if (c < 0x20) {
            if (c == '\r')
                x_ = 0;
            else if (c == '\n')
                y_ = std::min(y_ + 1, height_ - 1);
            else if (c == '\b')
                x_ = std::max(x_ - 1, 0);
            else if (c != 0x0e && c != 0x0f && c != 0x07)
                unknown_ += "control " + std::to_string(c) + "\n";
            wrap_pending_ = false;
            ++at;
            continue;
        }
        // The lead byte tells the length of a UTF-8 character: 0xc3 starts two bytes, 0xe2 three.
        // Each character takes one cell, whatever its length.
        const std::size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2
                                              : c < 0xf0   ? 3
                                                           : 4;
        if (at + length > s.size())
            break;
        put(s.substr(at, length));
        at += length;
    }
    // Empty when everything was consumed.
    partial_ = s.substr(at);
}

} // namespace tarselalsa_test
