// SPDX-License-Identifier: MIT
// The broker that --broker names: mqtt://HOST[:PORT] for plain MQTT (port 1883 unless
// given) or mqtts://HOST[:PORT] for MQTT over TLS (8883), with an IPv6 address in
// brackets, as mqtts://[::1]:8883. The host is kept as given: it is looked up at each
// connection, and its name is what the server's certificate is verified against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sparkplug {

struct BrokerUrl {
    bool tls = false;
    std::string host; // without the brackets of an IPv6 address
    uint16_t port = 0;

    friend bool operator==(const BrokerUrl &, const BrokerUrl &) = default;
};

constexpr uint16_t kMqttPort = 1883;
constexpr uint16_t kMqttsPort = 8883;

// Throws cli::UsageError, naming the word and what is wrong with it.
BrokerUrl parseBrokerUrl(std::string_view word);

// "mqtts://broker.lab:8883", "mqtt://[::1]:1883": as the log names the broker.
std::string brokerUrlText(const BrokerUrl &url);

} // namespace sparkplug
