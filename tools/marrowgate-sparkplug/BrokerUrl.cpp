// SPDX-License-Identifier: MIT
#include "BrokerUrl.h"

#include <UsageError.h>
#include <ValueWords.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace sparkplug {

namespace {

// Turns the --broker word into scheme, host and port, or throws a message that quotes the word and
// says what is wrong with it. parseBrokerUrl works from left to right and checks each piece, so
// its caller gets a whole BrokerUrl or an exception. brokerUrlText goes the other way: what it
// writes for a parsed URL parses back to an equal one.
constexpr std::string_view kExpected = "expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";

[[noreturn]] void refuse(std::string_view word, std::string_view why) {
    throw cli::UsageError("bad --broker '" + std::string(word) + "': " + std::string(why));
}

// An IPv6 address, with a zone after '%' for a link-local one (fe80::1%eth0).
bool isIpv6Address(const std::string &text) {
    // inet_pton knows no zones, so the address is judged without its zone: fe80::1%eth0 is tested
    // as fe80::1. A '%' with nothing after it is refused here.
    const size_t zone = text.find('%');
    if (zone != std::string::npos && zone + 1 == text.size()) {
        return false;
    }
    std::array<unsigned char, 16> bytes{};
    return inet_pton(AF_INET6, text.substr(0, zone).c_str(), bytes.data()) == 1;
}

// A host name's characters (letters, digits, '-', '.', '_' as some lab names have), or an
// IPv4 address, which is made of them too.
bool isHostName(std::string_view host) {
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
    });
}

uint16_t parsePort(std::string_view word, const std::string &digits) {
    const bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    const std::optional<uint64_t> port = allDigits ? cli::parseUnsigned(digits) : std::nullopt;
    if (!port || *port == 0 || *port > 65535) {
        refuse(word, "bad port '" + digits + "': expected 1 to 65535");
    }
    return static_cast<uint16_t>(*port);
}

} // namespace

BrokerUrl parseBrokerUrl(std::string_view word) {
    BrokerUrl url;
    std::string_view rest;
    if (word.starts_with("mqtt://")) {
        rest = word.substr(7);
    } else if (word.starts_with("mqtts://")) {
        url.tls = true;
        rest = word.substr(8);
    } else {
        refuse(word, kExpected);
    }
    url.port = url.tls ? kMqttsPort : kMqttPort;
    // Looked for before the colons are counted: user:word@host:1883 has two of them and would
    // otherwise be reported as an IPv6 address without brackets.
    if (rest.find('@') != std::string_view::npos) {
        refuse(word, "no user name or password in the URL: give --username and --password-file");
    }
    if (rest.find('/') != std::string_view::npos || rest.find('?') != std::string_view::npos) {
        refuse(word, "nothing may follow the port; " + std::string(kExpected));
    }
    std::string_view portWord;
    // Tells a missing port, which keeps the scheme's default, from an empty one, which is an
    // error; portWord is empty in both cases.
    bool hasPort = false;
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            refuse(word, "no ']' after the IPv6 address");
        }
        // For [::1]:1883 the ']' is at 4, so the host is the 3 characters from 1, and ":1883" is
        // left for the port.
        url.host = std::string(rest.substr(1, close - 1));
        if (!isIpv6Address(url.host)) {
            refuse(word, "expected an IPv6 address in the brackets, as in mqtt://[::1]:1883");
        }
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) {
                refuse(word, "expected ':PORT' after the IPv6 address");
            }
            portWord = after.substr(1);
            hasPort = true;
        }
    } else {
        const size_t colon = rest.find(':');
        if (colon != std::string_view::npos &&
            rest.find(':', colon + 1) != std::string_view::npos) {
            refuse(word, "an IPv6 address goes in brackets, as in mqtt://[::1]:1883");
        }
        url.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            portWord = rest.substr(colon + 1);
            hasPort = true;
        }
        if (url.host.empty()) {
            refuse(word, "no host; " + std::string(kExpected));
        }
        if (!isHostName(url.host)) {
            refuse(word, "the host '" + url.host + "' is neither a host name nor an address");
        }
    }
    if (hasPort) {
        url.port = parsePort(word, std::string(portWord));
    }
    return url;
}

std::string brokerUrlText(const BrokerUrl &url) {
    // Only an IPv6 host can hold a colon after parsing, so the colon alone decides on the
    // brackets.
    const bool ipv6 = url.host.find(':') != std::string::npos;
    return std::string(url.tls ? "mqtts://" : "mqtt://") + (ipv6 ? "[" : "") + url.host +
           (ipv6 ? "]" : "") + ":" + std::to_string(url.port);
}

} // namespace sparkplug
