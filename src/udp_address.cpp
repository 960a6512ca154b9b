// SPDX-License-Identifier: MIT
#include "udp_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace {

// Counts the terminating null, so a host of at most 255 characters fits; longer ones are refused
// before anything is copied.
constexpr size_t longest_host = 256;

// 1..65535 in decimal digits, nothing else.
bool parse_port(const char *text, in_port_t &port)
{
    // Leading zeros are harmless: "0080" gives 80. With "655360" the value stops growing at
    // 655360, already out of range, while further characters are still checked to be digits.
    unsigned long value = 0;
    size_t digits = 0;
    for (; text[digits] != '\0'; ++digits) {
        if (text[digits] < '0' || text[digits] > '9')
            return false;
        // Past the largest port it stays past it, and never wraps.
        if (value <= 65535)
            value = value * 10 + static_cast<unsigned long>(text[digits] - '0');
    }
    if (digits == 0 || value == 0 || value > 65535)
        return false;
    // Stored in network byte order, so the caller can put it into a socket address as it is.
    port = htons(static_cast<uint16_t>(value));
    return true;
}

// Only chooses the wording of an error: "localhost" counts as a name, "1.2.3" does not.
bool looks_like_a_name(const char *host)
{
    for (const char *c = host; *c; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'))
            return true;
    return false;
}

} // namespace

// Splits `text` into host and port, then converts each. `text` must be a null-terminated string.
// On every failure `destination` is left zeroed and `why` holds the reason; on success `why` is
// untouched.
bool parse_udp_destination(const char *text, udp_destination &destination, char *why,
                           size_t why_size)
{
    destination = udp_destination{};
    char host[longest_host];
    const char *port_text = nullptr;
    const bool v6 = text[0] == '[';
    if (v6) {
        const char *close = std::strchr(text, ']');
        if (!close) {
            snprintf(why, why_size, "an IPv6 address in brackets needs its ']'");
            return false;
        }
        if (close[1] != ':') {
            snprintf(why, why_size, "no port after the address; write [IPv6]:PORT, as [ff02::1]:11988");
            return false;
        }
        // Leaves out the opening bracket: in "[ff02::1]:11988" the closing one is at index 8, so
        // the length is 7.
        size_t length = static_cast<size_t>(close - text - 1);
        if (length >= sizeof host) {
            snprintf(why, why_size, "the address is too long to be a numeric IPv6 address");
            return false;
        }
        std::memcpy(host, text + 1, length);
        host[length] = '\0';
        port_text = close + 2;
    } else {
        const char *colon = std::strrchr(text, ':');
        if (!colon) {
            snprintf(why, why_size, "no port; write ADDRESS:PORT, as 239.0.0.1:11988");
            return false;
        }
        // First and last colon differ, so there are several, as in "ff02::1:11988", where the port
        // could not be told from the address.
        if (std::strchr(text, ':') != colon) {
            snprintf(why, why_size, "an IPv6 address goes in brackets, as [ff02::1]:11988");
            return false;
        }
        size_t length = static_cast<size_t>(colon - text);
        if (length >= sizeof host) {
            snprintf(why, why_size, "the address is too long to be a numeric IPv4 address");
            return false;
        }
        std::memcpy(host, text, length);
        host[length] = '\0';
        port_text = colon + 1;
    }
    // Reached by ":11988" and "[]:11988".
    if (host[0] == '\0') {
        snprintf(why, why_size, "no address before the port");
        return false;
    }

    in_port_t port = 0;
    bool numeric = false;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&destination.address);
        // inet_pton returns 1 only for a complete numeric address; short IPv4 forms such as
        // "127.1" fail.
        numeric = inet_pton(AF_INET6, host, &a->sin6_addr) == 1;
        a->sin6_family = AF_INET6;
        destination.length = sizeof(sockaddr_in6);
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&destination.address);
        numeric = inet_pton(AF_INET, host, &a->sin_addr) == 1;
        a->sin_family = AF_INET;
        destination.length = sizeof(sockaddr_in);
    }
    if (!numeric) {
        // Not asked for IPv6, whose hexadecimal digits include letters.
        if (!v6 && looks_like_a_name(host))
            snprintf(why, why_size,
                     "\"%s\" is a name, and the player looks up no names; give the strip's "
                     "numeric address (WLED shows it under Info), or WLED's multicast group "
                     "239.0.0.1",
                     host);
        else
            snprintf(why, why_size, "\"%s\" is not a numeric %s address", host, v6 ? "IPv6" : "IPv4");
        // The family and length are already set by now, so they have to be cleared again.
        destination = udp_destination{};
        return false;
    }
    if (!parse_port(port_text, port)) {
        snprintf(why, why_size, "the port \"%s\" is not a number from 1 to 65535", port_text);
        destination = udp_destination{};
        return false;
    }
    if (v6)
        reinterpret_cast<sockaddr_in6 *>(&destination.address)->sin6_port = port;
    else
        reinterpret_cast<sockaddr_in *>(&destination.address)->sin_port = port;
    return true;
}
