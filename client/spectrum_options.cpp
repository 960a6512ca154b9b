// SPDX-License-Identifier: MIT
#include "spectrum_options.h"

#include <cerrno>
#include <cstdlib>

#include "spectrum_settings.h"

namespace spectrum_view {

// Turns the words after the program name into a command_line, reading left to right and stopping
// at the first error. Options that were not given stay as empty optionals, so the caller can tell
// them from given ones and fill them from elsewhere. Numbers pass through number_in, which checks
// form and range together before anything is stored.
const char *const usage_text =
    "usage: tarselalsa-spectrum [--bands N] [--max M] [PIPE]\n"
    "Draws the spectrum that the tarselalsa plug-in writes into PIPE.\n"
    "Without options, PIPE, N, M and the scales come from the ALSA configuration\n"
    "(pcm_scope.tarselalsa), else /tmp/tarselalsa-spectrum, 30 bands and 100.\n"
    "  --bands N  values per record, 1 to 256 (the scope's spectrum_size)\n"
    "  --max M    the value of a full bar, 1 to 65535 (the scope's spectrum_max)\n"
    "  --help     this text\n";

namespace {

// A whole decimal number in [low, high], nothing else.
std::optional<unsigned long> number_in(const std::string &text, unsigned long low,
                                       unsigned long high)
{
    // strtoul by itself skips leading blanks and accepts a sign, so " 5", "+5" and "-1" are turned
    // away here.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // errno catches a number too large for the type, and end catches trailing characters, as in
    // "30x".
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

command_line parse_command_line(const std::vector<std::string> &args)
{
    command_line result;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size() && result.error.empty(); ++i) {
        const std::string &word = args[i];
        // A lone "-" and an empty word count as the pipe, as does any word after "--", even one
        // that starts with a dash.
        if (options_end || word.empty() || word[0] != '-' || word == "-") {
            if (result.pipe)
                result.error = "more than one pipe given";
            else
                result.pipe = word;
            continue;
        }
        if (word == "--") {
            options_end = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            result.help = true;
            continue;
        }
        std::string name = word;
        std::optional<std::string> value;
        // Splits at the first equals sign, so "--bands=30" gives "--bands" and "30". In "--bands="
        // the value is present but empty, and number_in refuses it.
        if (const auto equals = word.find('='); equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
        }
        if (name != "--bands" && name != "--max") {
            result.error = "unknown option " + name;
            continue;
        }
        if (!value) {
            if (i + 1 == args.size()) {
                result.error = name + " needs a value";
                continue;
            }
            // Moves i past the value so that the loop does not read it again as a pipe. The next
            // word is taken whatever it looks like: "--bands --max" fails as a bad number.
            value = args[++i];
        }
        if (name == "--bands") {
            // A repeated option overwrites the earlier value.
            if (const auto n = number_in(*value, 1, spectrum_max_bands))
                result.bands = static_cast<unsigned>(*n);
            else
                result.error = "--bands takes a whole number from 1 to 256, not '" + *value + "'";
        } else {
            if (const auto m = number_in(*value, 1, spectrum_largest_max))
                result.max = static_cast<std::uint32_t>(*m);
            else
                result.error = "--max takes a whole number from 1 to 65535, not '" + *value + "'";
        }
    }
    return result;
}

} // namespace spectrum_view
