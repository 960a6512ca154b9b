// SPDX-License-Identifier: MIT
// What a terminal would show after the bytes a program sent it: the cells
// of a window of fixed size, for the cursor movement, erasing and text
// sequences of an xterm. Colours and modes are read past; a sequence it
// does not know is kept in `unknown`, so a test can fail on it rather than
// on a wrong picture.
#ifndef TARSELALSA_TEST_TERMINAL_SCREEN_H
#define TARSELALSA_TEST_TERMINAL_SCREEN_H

#include <string>
#include <vector>

namespace tarselalsa_test {

class terminal_screen {
public:
    terminal_screen(int width, int height);

    // Takes more of the stream; a sequence cut at the end waits for the rest.
    void feed(const std::string &bytes);
    // Starts over on a blank window of another size (as after a resize the
    // program answers by clearing).
    void resize(int width, int height);

    // Each row's cells joined, as frame_text lays out a frame.
    std::vector<std::string> rows() const;
    const std::string &unknown() const { return unknown_; }

private:
    void put(const std::string &glyph);
    void control(char final, const std::string &parameters);
    int parameter(const std::string &parameters, std::size_t index, int otherwise) const;

    int width_;
    int height_;
    std::vector<std::vector<std::string>> cells_;
    int x_ = 0;
    int y_ = 0;
    bool wrap_pending_ = false;
    int saved_x_ = 0;
    int saved_y_ = 0;
    std::string last_glyph_ = " ";
    std::string partial_;
    std::string unknown_;
};

} // namespace tarselalsa_test

#endif
