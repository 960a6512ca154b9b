// SPDX-License-Identifier: MIT
#include "wled_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tarselalsa_test {

namespace {

// What the receiver sends itself to know that what came before has come:
// no size a WLED packet has.
constexpr std::string_view marker = "tarselalsa test: everything sent before this has come";

float float_at(const std::vector<uint8_t> &d, size_t at)
{
    // Assembled low byte first whatever the host's byte order: 00 00 80 3f becomes 0x3f800000,
    // which is 1.0. The caller ensures that four bytes follow `at`.
    uint32_t bits = static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
                    static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

bool wled_fields::dark() const
{
    // Header and padding are not looked at; a negative zero counts as dark, a NaN does not.
    for (uint8_t v : fft)
        if (v != 0)
            return false;
    return sample_raw == 0.0f && sample_smooth == 0.0f && sample_peak == 0 && magnitude == 0.0f &&
           major_peak == 0.0f;
}

bool decode_wled(const std::vector<uint8_t> &d, wled_fields &f)
{
    static const uint8_t header[6] = {'0', '0', '0', '0', '2', 0};
    // The size comes first, as every offset below relies on it: the last float starts at 40 and
    // ends at byte 44. A refused packet leaves `f` untouched.
    if (d.size() != 44 || std::memcmp(d.data(), header, sizeof header) != 0)
        return false;
    // Copied by range, so the NUL is kept and the string is six characters long.
    f.header.assign(d.begin(), d.begin() + 6);
    f.padding = {d[6], d[7], d[17], d[34], d[35]};
    f.sample_raw = float_at(d, 8);
    f.sample_smooth = float_at(d, 12);
    f.sample_peak = d[16];
    for (size_t i = 0; i < 16; ++i)
        f.fft[i] = d[18 + i];
    f.magnitude = float_at(d, 36);
    f.major_peak = float_at(d, 40);
    return true;
}

// Each failure returns with error_ set, fd_ still -1 and no thread started, which is what ok() and
// the destructor go by.
udp_receiver::udp_receiver(const std::string &address, uint16_t port) : address_(address)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        error_ = "not an IPv4 address: " + address;
        return;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return;
    }
    int yes = 1;
    // Has to come before bind to have an effect on it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Room for many seconds of packets, so a slow test thread loses none.
    int buffer = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
        error_ = std::string("bind: ") + std::strerror(errno);
        close(fd);
        return;
    }
    if (IN_MULTICAST(ntohl(where.sin_addr.s_addr))) {
        // The loopback's address names the interface rather than an index:
        // qemu-aarch64 passes ip_mreqn on with its index dropped, and the
        // join then fails with ENODEV.
        ip_mreq group{};
        group.imr_multiaddr = where.sin_addr;
        group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
            error_ = std::string("IP_ADD_MEMBERSHIP: ") + std::strerror(errno);
            close(fd);
            return;
        }
    }
    socklen_t length = sizeof where;
    // With port 0 the kernel has chosen one at bind; this reads it back for port() and
    // destination().
    getsockname(fd, reinterpret_cast<sockaddr *>(&where), &length);
    port_ = ntohs(where.sin_port);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    // Both descriptors are in place before the thread starts, because read_loop() reads them
    // without the lock.
    fd_ = fd;
    thread_ = std::thread([this] { read_loop(); });
}

udp_receiver::~udp_receiver()
{
    // The write wakes the poll, which has no timeout. The join comes before the closes, so the
    // loop never polls a closed descriptor or one whose number was reused.
    if (thread_.joinable()) {
        uint64_t one = 1;
        (void)!write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (fd_ >= 0)
        close(fd_);
    if (stop_fd_ >= 0)
        close(stop_fd_);
}

std::string udp_receiver::destination() const
{
    return address_ + ":" + std::to_string(port_);
}

void udp_receiver::read_loop()
{
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut.
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the socket, so a steady stream of packets cannot hold up the
        // destructor.
        if (fds[1].revents)
            return;
        // poll may report a datagram that the kernel then drops, for a bad checksum say. A
        // blocking recv would hang there, out of reach of stop_fd_.
        ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // A marker is counted but not stored, so datagrams(), count() and wait_until() do not see
        // it.
        if (std::string_view(reinterpret_cast<const char *>(buffer.data()),
                             static_cast<size_t>(n)) == marker)
            ++markers_back_;
        else
            datagrams_.emplace_back(buffer.begin(), buffer.begin() + n);
        arrived_.notify_all();
    }
}

std::vector<std::vector<uint8_t>> udp_receiver::datagrams() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy made under the lock, which the caller can walk while the thread adds more.
    return datagrams_;
}

size_t udp_receiver::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return datagrams_.size();
}

bool udp_receiver::wait_until(
    const std::function<bool(const std::vector<std::vector<uint8_t>> &)> &done,
    std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // `done` runs with mutex_ held, so it must work on its argument: calling count() or
    // datagrams() from it would lock the same mutex twice.
    return arrived_.wait_for(lock, timeout, [&] { return done(datagrams_); });
}

bool udp_receiver::wait_for_everything_sent(std::chrono::milliseconds timeout)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port_);
    inet_pton(AF_INET, address_.c_str(), &where.sin_addr);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    unsigned sent;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Numbered before it is sent, so it cannot come back uncounted. After a first call timed
        // out, the second waits for 2, and the late first marker alone does not satisfy it.
        sent = ++markers_;
    }
    const ssize_t n = sendto(fd, marker.data(), marker.size(), 0,
                             reinterpret_cast<const sockaddr *>(&where), sizeof where);
    close(fd);
    if (n != static_cast<ssize_t>(marker.size()))
        return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // The count may already have been reached before the wait begins; the predicate is tested
    // first, so no notification is missed.
    return arrived_.wait_for(lock, timeout, [&] { return markers_back_ >= sent; });
}

} // namespace tarselalsa_test
