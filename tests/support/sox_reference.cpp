// SPDX-License-Identifier: MIT
#include "sox_reference.h"

#include "process.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tarselalsa_test {

// Builds sox command lines, runs them and turns the outcome into expected values: tones of known
// gain go to a file, peaks are parsed from the text of the stats effect, and a peak in dB is
// converted to the meter's bar scale.
bool make_tone_file(const std::string &path, int rate, double seconds,
                    const std::vector<double> &gains, const std::string &log_path)
{
    std::vector<std::string> argv = {"sox", "-q", "-n", "-r", std::to_string(rate),
                                     "-b", "16", "-c", std::to_string(gains.size()),
                                     path, "synth", std::to_string(seconds)};
    // Different frequencies per channel, so a channel swap or a mix-down
    // anywhere in the chain changes what is measured.
    for (std::size_t i = 0; i < gains.size(); ++i) {
        argv.push_back("sine");
        argv.push_back(std::to_string(440 + 110 * static_cast<int>(i)));
    }
    argv.push_back("remix");
    for (std::size_t i = 0; i < gains.size(); ++i) {
        std::ostringstream spec;
        // remix numbers channels from 1: gains {1, 0.5} give the specs 1v1 and 2v0.5, so each
        // output takes its own input channel, scaled linearly.
        spec << (i + 1) << 'v' << gains[i];
        argv.push_back(spec.str());
    }
    return run(argv, {}, std::chrono::seconds(30), log_path).ok();
}

std::optional<std::vector<double>> sox_peak_db(const std::string &path, double start_s,
                                               double length_s,
                                               const std::string &log_path)
{
    std::vector<std::string> argv = {"sox", path, "-n", "trim", std::to_string(start_s)};
    if (length_s > 0)
        argv.push_back(std::to_string(length_s));
    argv.push_back("stats");
    const run_result r = run(argv, {}, std::chrono::seconds(30), log_path);
    if (!r.ok())
        return std::nullopt;

    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Pk lev dB", 0) != 0)
            continue;
        // The label is 9 characters long, so this leaves just the columns of figures.
        std::istringstream fields(line.substr(9));
        std::vector<double> values;
        double v;
        while (fields >> v)
            values.push_back(v);
        // Several channels: the first column is the overall figure.
        if (values.size() > 1)
            values.erase(values.begin());
        // A label with no readable number after it counts as no measurement.
        if (values.empty())
            return std::nullopt;
        return values;
    }
    return std::nullopt;
}

int bar_value_for_db(double peak_db)
{
    // Amplitude decibels, hence the 20: -6 dB is about 0.501 and gives 50, -20 dB gives 10, and +6
    // dB would give 200 but is capped at 100.
    const double linear = std::pow(10.0, peak_db / 20.0);
    return std::min(100, static_cast<int>(std::lround(linear * 100.0)));
}

} // namespace tarselalsa_test
