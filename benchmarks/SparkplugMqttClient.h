// SPDX-License-Identifier: MIT
// A libmosquitto client for the Sparkplug figures, on loopback: MQTT 3.1.1, a clean session,
// TCP_NODELAY, its network loop on a thread of its own (mosquitto_loop_start), as
// marrowgate-sparkplug runs its own. A subscriber's handler runs on that thread, with the time of
// the message's arrival taken first thing there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct mosquitto;

class SparkplugMqttClient {
public:
    // topic, payload, and CLOCK_MONOTONIC nanoseconds when libmosquitto handed it over.
    using Handler =
        std::function<void(std::string_view topic, std::span<const uint8_t> payload, uint64_t)>;

    // Connects to 127.0.0.1:port and returns once the broker has accepted the connection;
    // throws std::runtime_error with the reason otherwise (5 s at most).
    SparkplugMqttClient(const std::string &clientId, int port, Handler handler = {});
    ~SparkplugMqttClient();
    SparkplugMqttClient(const SparkplugMqttClient &) = delete;
    SparkplugMqttClient &operator=(const SparkplugMqttClient &) = delete;

    // Subscribes at QoS 0 and returns once the broker has acknowledged it (5 s at most).
    void subscribe(const std::string &topicFilter);
    // QoS 0, not retained, as a node publishes its data; thread-safe.
    void publish(const std::string &topic, std::span<const uint8_t> payload);

private:
    struct State;
    std::unique_ptr<State> state;
    mosquitto *client = nullptr;
};

// CLOCK_MONOTONIC, the change log's clock.
uint64_t monotonicNowNs();
