// SPDX-License-Identifier: MIT
// WLED's Audio Sync packet as the encoder lays it out, read back byte by
// byte and by the tests' own decoder, which reads it as a receiver does.
#include "wled_packet.h"
#include "wled_receiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The buffer starts as 0xAA, not zero, so a byte the encoder leaves unwritten shows up in the
// comparisons instead of passing for a zero.
std::vector<uint8_t> encoded(const wled_sound &sound)
{
    unsigned char packet[wled_packet_size];
    std::fill(std::begin(packet), std::end(packet), 0xAA);
    wled_encode(sound, packet);
    return {std::begin(packet), std::end(packet)};
}

// Each field gets a different value, and the bands run 1, 17, 33 up to 241, so swapped fields or
// bands show. All lie within the encoder's limits, so none is clamped.
wled_sound some_sound()
{
    wled_sound s{};
    s.sample_raw = 1.0f;
    s.sample_smooth = 0.5f;
    s.peak = true;
    for (unsigned i = 0; i < wled_bands; ++i)
        s.bands[i] = static_cast<uint8_t>(16 * i + 1);
    s.magnitude = 2.0f;
    s.major_peak_hz = 1000.0f;
    return s;
}

// Comparing whole vectors checks the length as well. The float 1.0 is 0x3f800000, so its lowest
// byte comes first: 00 00 80 3f.
TEST(wled_packet, lays_every_field_at_its_offset_little_endian)
{
    const std::vector<uint8_t> want{
        '0', '0', '0', '0', '2', 0, 0, 0,       // header, two zero bytes
        0x00, 0x00, 0x80, 0x3f,                 // sampleRaw 1.0
        0x00, 0x00, 0x00, 0x3f,                 // sampleSmth 0.5
        1, 0,                                   // samplePeak, a zero byte
        1, 17, 33, 49, 65, 81, 97, 113,         // fftResult 0-7
        129, 145, 161, 177, 193, 209, 225, 241, // fftResult 8-15
        0, 0,                                   // two zero bytes
        0x00, 0x00, 0x00, 0x40,                 // FFT_Magnitude 2.0
        0x00, 0x00, 0x7a, 0x44,                 // FFT_MajorPeak 1000.0
    };
    EXPECT_EQ(encoded(some_sound()), want);
}

TEST(wled_packet, silence_is_the_header_and_zeros_which_a_receiver_takes)
{
    const std::vector<uint8_t> bytes = encoded(wled_sound{});
    // Stops the test on a wrong length before the loop; 44 bytes are the 6 of the header and 38
    // that must be zero.
    ASSERT_EQ(bytes.size(), 44u);
    for (size_t i = 6; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    tarselalsa_test::wled_fields fields{};
    ASSERT_TRUE(tarselalsa_test::decode_wled(bytes, fields));
    EXPECT_TRUE(fields.dark());
}

// What a receiver must never be sent, and what goes out instead.
struct clamp_case {
    const char *name;
    // Changes a zeroed sound, so the fields a case leaves alone are expected as 0. As a plain
    // function pointer it takes only lambdas without captures.
    void (*set)(wled_sound &);
    float raw, smooth;
    uint8_t band0;
    float magnitude, major_peak;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// clamp_case; without it a failure prints the struct's raw bytes.
void PrintTo(const clamp_case &c, std::ostream *os) { *os << c.name; }

// Constants at namespace scope, so the lambdas below can use them without a capture.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// GoogleTest takes only letters, digits and underscores in these names, and each must be unique
// within the suite.
std::string clamp_case_name(const testing::TestParamInfo<clamp_case> &info)
{
    return info.param.name;
}

class wled_packet_clamps : public testing::TestWithParam<clamp_case> {};

TEST_P(wled_packet_clamps, to_what_a_wled_sender_sends)
{
    const clamp_case &c = GetParam();
    wled_sound sound{};
    c.set(sound);
    tarselalsa_test::wled_fields f{};
    ASSERT_TRUE(tarselalsa_test::decode_wled(encoded(sound), f));
    // Exact comparison also catches a NaN that got through, as NaN equals nothing.
    EXPECT_EQ(f.sample_raw, c.raw);
    EXPECT_EQ(f.sample_smooth, c.smooth);
    EXPECT_EQ(f.fft[0], c.band0);
    EXPECT_EQ(f.magnitude, c.magnitude);
    EXPECT_EQ(f.major_peak, c.major_peak);
    // The five bytes are the zeros between the fields: two after the header, one after the peak,
    // two after the bands. The outer parentheses keep the comma in the type from splitting the
    // macro's arguments.
    EXPECT_EQ(f.padding, (std::array<uint8_t, 5>{}));
}

// Infinity goes to the nearer limit, 255 or 0, while NaN becomes 0. NaN needs care in the encoder:
// comparing it with either limit is false, so a plain clamp lets it through.
INSTANTIATE_TEST_SUITE_P(
    values, wled_packet_clamps,
    testing::Values(
        clamp_case{"loud_volumes", [](wled_sound &s) { s.sample_raw = 300.0f; s.sample_smooth = inf; },
                   255.0f, 255.0f, 0, 0.0f, 0.0f},
        clamp_case{"negative_volumes", [](wled_sound &s) { s.sample_raw = -1.0f; s.sample_smooth = -inf; },
                   0.0f, 0.0f, 0, 0.0f, 0.0f},
        clamp_case{"nan_everywhere", [](wled_sound &s) { s.sample_raw = s.sample_smooth = s.magnitude = s.major_peak_hz = nan; },
                   0.0f, 0.0f, 0, 0.0f, 0.0f},
        clamp_case{"band_of_255", [](wled_sound &s) { s.bands[0] = 255; }, 0.0f, 0.0f, 254, 0.0f, 0.0f},
        clamp_case{"negative_fft_figures", [](wled_sound &s) { s.magnitude = -3.0f; s.major_peak_hz = -1.0f; },
                   0.0f, 0.0f, 0, 0.0f, 0.0f},
        clamp_case{"in_range_unchanged", [](wled_sound &s) {
                       // 255 and 254 sit right on their limits and must pass unchanged, and a
                       // magnitude of 80000 shows that 255 is no limit for that field.
                       s.sample_raw = 12.5f; s.sample_smooth = 255.0f; s.bands[0] = 254;
                       s.magnitude = 80000.0f; s.major_peak_hz = 19000.0f; },
                   12.5f, 255.0f, 254, 80000.0f, 19000.0f}),
    clamp_case_name);

TEST(wled_receiver_decoder, drops_what_a_receiver_drops)
{
    std::vector<uint8_t> good = encoded(some_sound());
    tarselalsa_test::wled_fields f{};
    // The untouched packet must decode first, so that each refusal below comes from the one change
    // made to it.
    ASSERT_TRUE(tarselalsa_test::decode_wled(good, f));
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    std::vector<uint8_t> version1 = good;
    // Byte 4 holds the header's version digit, '2' in a good packet.
    version1[4] = '1';
    EXPECT_FALSE(tarselalsa_test::decode_wled(longer, f));
    // One byte short, 43, as the longer one is one over, 45: the length must match exactly.
    EXPECT_FALSE(tarselalsa_test::decode_wled({good.begin(), good.end() - 1}, f));
    EXPECT_FALSE(tarselalsa_test::decode_wled(version1, f));
}

} // namespace
