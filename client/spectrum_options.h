// SPDX-License-Identifier: MIT
// The command line: tarselalsa-spectrum [--bands N] [--max M] [PIPE].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace spectrum_view {

struct command_line {
    bool help = false;
    std::string error; // not empty: the command line is wrong, and why
    std::optional<unsigned> bands;
    std::optional<std::uint32_t> max;
    std::optional<std::string> pipe;
};

// `args` are the words after the program name.
command_line parse_command_line(const std::vector<std::string> &args);

extern const char *const usage_text;

} // namespace spectrum_view
