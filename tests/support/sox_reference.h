// SPDX-License-Identifier: MIT
// Test signals made by sox, and sox's own measurement of them: the
// reference that the plug-in's level records are held against.
#ifndef TARSELALSA_TEST_SOX_REFERENCE_H
#define TARSELALSA_TEST_SOX_REFERENCE_H

#include <optional>
#include <string>
#include <vector>

namespace tarselalsa_test {

// A 16-bit WAV of sines, one per channel, channel i scaled by gains[i]
// (linear, 1.0 = full scale). Returns false if sox failed.
bool make_tone_file(const std::string &path, int rate, double seconds,
                    const std::vector<double> &gains, const std::string &log_path);

// The "Pk lev dB" that `sox FILE -n trim START LENGTH stats` reports, one
// value per channel (no "Overall" column); nullopt if sox failed or
// printed no such line. length_s <= 0 measures to the end of the file.
std::optional<std::vector<double>> sox_peak_db(const std::string &path, double start_s,
                                               double length_s,
                                               const std::string &log_path);

// The level meter's bar value for a peak in dBFS with the default `max`
// of 100: round(peak_linear * 100), at most 100.
int bar_value_for_db(double peak_db);

} // namespace tarselalsa_test

#endif
