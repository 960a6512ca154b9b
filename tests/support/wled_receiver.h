// SPDX-License-Identifier: MIT
// The receiving end of the network output, for tests and benches: a
// datagram socket on an address of this machine (127.0.0.1, or a multicast
// group inside a network namespace of the test's own) read on a thread of
// its own, and WLED's Audio Sync packet decoded field by field as a
// receiver reads it, independently of the plug-in's encoder.
#ifndef TARSELALSA_TEST_WLED_RECEIVER_H
#define TARSELALSA_TEST_WLED_RECEIVER_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarselalsa_test {

// Every field of a version 2 packet, at the offsets WLED reads them.
struct wled_fields {
    std::string header;             // bytes 0-5
    std::array<uint8_t, 5> padding; // bytes 6, 7, 17, 34, 35
    float sample_raw;
    float sample_smooth;
    uint8_t sample_peak;
    std::array<uint8_t, 16> fft;
    float magnitude;
    float major_peak;

    // All values zero: the packet that turns the strip dark.
    bool dark() const;
};

// False for what a WLED receiver drops: a size other than 44 bytes, or a
// header other than "00002" and a NUL.
bool decode_wled(const std::vector<uint8_t> &datagram, wled_fields &fields);

class udp_receiver {
public:
    // Binds to `address` (numeric IPv4) at `port` (0: one the kernel
    // picks); with a multicast `address`, joins that group on the loopback
    // interface. ok() says whether that worked.
    explicit udp_receiver(const std::string &address = "127.0.0.1", uint16_t port = 0);
    ~udp_receiver();
    udp_receiver(const udp_receiver &) = delete;
    udp_receiver &operator=(const udp_receiver &) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string &error() const { return error_; }
    uint16_t port() const { return port_; }
    // "ADDRESS:PORT", as the scope's `udp` key takes it.
    std::string destination() const;

    std::vector<std::vector<uint8_t>> datagrams() const;
    size_t count() const;
    // True once `done` holds for what has arrived (false after `timeout`).
    bool wait_until(const std::function<bool(const std::vector<std::vector<uint8_t>> &)> &done,
                    std::chrono::milliseconds timeout);
    // True once everything sent to this receiver before the call has
    // arrived (false after `timeout`), however slowly its thread runs: it
    // sends itself a marker, which comes after those on the same path and
    // is not kept. For "and then nothing" after a sender has finished.
    bool wait_for_everything_sent(std::chrono::milliseconds timeout);

private:
    void read_loop();

    int fd_ = -1;
    int stop_fd_ = -1;
    uint16_t port_ = 0;
    std::string address_;
    std::string error_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::vector<uint8_t>> datagrams_;
    unsigned markers_ = 0; // markers sent, and those that came back
    unsigned markers_back_ = 0;
    std::thread thread_;
};

} // namespace tarselalsa_test

#endif
