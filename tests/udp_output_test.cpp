// SPDX-License-Identifier: MIT
// The built plug-in's network output in alsa-lib, played into in this
// process, its packets taken by a receiver: on 127.0.0.1, and inside a
// network namespace the test makes itself (loopback up, a route for
// WLED's group 239.0.0.1 on it and nothing else), where that group can be
// received and every other address is unreachable. Nothing leaves the
// machine.
#include "alsa_config.h"
#include "alsa_messages.h"
#include "alsa_pcm.h"
#include "paced_player.h"
#include "process.h"
#include "temp_dir.h"
#include "wled_receiver.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

using namespace std::chrono_literals;

namespace {

using tarselalsa_test::wled_fields;

double tone(uint64_t frame, unsigned)
{
    return 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / 48000.0);
}

std::string sender_config(const std::string &destination, const std::string &more = "")
{
    return tarselalsa_test::scope_type_config() +
           tarselalsa_test::meter_pcm_config(
               "meter", tarselalsa_test::level_scope("0", "udp \"" + destination + "\" " + more));
}

std::vector<wled_fields> decoded(const tarselalsa_test::udp_receiver &receiver)
{
    std::vector<wled_fields> packets;
    for (const std::vector<uint8_t> &d : receiver.datagrams()) {
        wled_fields f{};
        EXPECT_TRUE(tarselalsa_test::decode_wled(d, f)) << d.size() << " bytes";
        packets.push_back(f);
    }
    return packets;
}

// True once the newest packet shows the 1 kHz tone: band 9 lit, the major
// peak near the tone (false after 10 s).
bool shows_the_tone(tarselalsa_test::udp_receiver &receiver)
{
    return receiver.wait_until(
        [](const auto &d) {
            wled_fields f{};
            return !d.empty() && tarselalsa_test::decode_wled(d.back(), f) && f.fft[9] >= 200 &&
                   std::fabs(f.major_peak - 1000.0f) < 600.0f;
        },
        10s);
}

// A port on 127.0.0.1 that was free a moment ago, and that nobody here
// listens on.
uint16_t unused_port()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// Alone, and beside a spectrum output nobody reads, whose analysis then
// reads the strip's bands.
class udp_output_beside : public testing::TestWithParam<bool> {};

TEST_P(udp_output_beside, a_stream_lights_the_receiver_and_its_close_darkens_it_once)
{
    tarselalsa_test::temp_dir dir;
    const std::string more = GetParam() ? "spectrum \"" + dir.file("bands") + "\"" : "";
    tarselalsa_test::udp_receiver receiver;
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    tarselalsa_test::alsa_messages messages;
    tarselalsa_test::alsa_pcm pcm;
    ASSERT_EQ(pcm.open(sender_config(receiver.destination(), more)), 0);
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    ASSERT_EQ(tarselalsa_test::play(pcm, 1.0, tone), 0);
    ASSERT_TRUE(shows_the_tone(receiver));
    ASSERT_EQ(pcm.close(), 0);
    // Closed, the meter thread is gone: all it sent is on its way.
    ASSERT_TRUE(receiver.wait_for_everything_sent(30s));
    const std::vector<wled_fields> packets = decoded(receiver);
    ASSERT_GE(packets.size(), 2u);
    EXPECT_TRUE(packets.back().dark()) << "one dark packet, then nothing";
    EXPECT_FALSE(packets[packets.size() - 2].dark());
    EXPECT_TRUE(messages.all().empty());
}

INSTANTIATE_TEST_SUITE_P(udp_output, udp_output_beside, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &beside) {
                             return beside.param ? "a_spectrum_output" : "nothing";
                         });

// The same stream whether anyone listens or not: a datagram to a port
// nobody has is no error for the sender.
TEST(udp_output, a_port_nobody_listens_on_costs_the_player_nothing)
{
    tarselalsa_test::alsa_messages messages;
    tarselalsa_test::alsa_pcm pcm;
    ASSERT_EQ(pcm.open(sender_config("127.0.0.1:" + std::to_string(unused_port()))), 0);
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    EXPECT_EQ(tarselalsa_test::play(pcm, 1.0, tone), 0);
    EXPECT_EQ(snd_pcm_drain(pcm.get()), 0);
    EXPECT_EQ(pcm.close(), 0);
    EXPECT_TRUE(messages.all().empty());
}

// This process moves into a network namespace of its own: CTest runs each
// test in a process of its own, and a test run by hand after this one
// needs only the loopback interface, which is up here too.
class udp_output_in_a_namespace : public testing::Test {
protected:
    void SetUp() override
    {
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "no network namespace of our own: " << std::strerror(errno);
        for (const auto &command : {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
                                    std::vector<std::string>{"ip", "route", "add", "239.0.0.1/32",
                                                             "dev", "lo"}}) {
            const tarselalsa_test::run_result r = tarselalsa_test::run(command, {}, 10s, "/dev/null");
            ASSERT_TRUE(r.ok()) << command[1] << ": " << r.output;
        }
    }
};

TEST_F(udp_output_in_a_namespace, wleds_multicast_group_receives_the_stream)
{
    tarselalsa_test::udp_receiver receiver("239.0.0.1", 11988);
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    tarselalsa_test::alsa_messages messages;
    tarselalsa_test::alsa_pcm pcm;
    ASSERT_EQ(pcm.open(sender_config("239.0.0.1:11988", "udp_format \"wled\"")), 0);
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    ASSERT_EQ(tarselalsa_test::play(pcm, 1.0, tone), 0);
    EXPECT_TRUE(shows_the_tone(receiver));
    EXPECT_EQ(pcm.close(), 0);
    EXPECT_TRUE(messages.all().empty());
}

// No route (the namespace routes the group 239.0.0.1 only, and the group
// next to it leaves by none): every send fails at once. The player plays
// on, and hears of it once for the stream, however often it stops and
// starts again.
TEST_F(udp_output_in_a_namespace, an_unreachable_address_is_reported_once_and_costs_the_player_nothing)
{
    tarselalsa_test::alsa_messages messages;
    tarselalsa_test::alsa_pcm pcm;
    ASSERT_EQ(pcm.open(sender_config("239.0.0.2:11988")), 0);
    ASSERT_EQ(pcm.set_params(SND_PCM_FORMAT_S16_LE, 2), 0);
    EXPECT_EQ(tarselalsa_test::play(pcm, 0.6, tone), 0);
    EXPECT_EQ(snd_pcm_drain(pcm.get()), 0);
    EXPECT_EQ(snd_pcm_prepare(pcm.get()), 0);
    EXPECT_EQ(tarselalsa_test::play(pcm, 0.6, tone), 0);
    EXPECT_EQ(snd_pcm_drain(pcm.get()), 0);
    EXPECT_EQ(pcm.close(), 0);
    EXPECT_EQ(messages.all(), std::vector<std::string>{
                                  "send_packet: tarselalsa: udp 239.0.0.2:11988: Network is "
                                  "unreachable; packets that cannot be sent are dropped"});
}

} // namespace
