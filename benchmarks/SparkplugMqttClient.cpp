// SPDX-License-Identifier: MIT
#include "SparkplugMqttClient.h"

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace {

// Turns libmosquitto's callbacks into calls that wait for the broker's answer. The constructor and
// subscribe() each send a request, then sleep on a condition variable until a callback on the
// network thread has recorded the answer in the shared State, or until kBrokerWait has passed.
// Incoming messages bypass State's lock and go straight to the handler on that thread, while
// publish() hands its message over without waiting for the broker.
constexpr auto kBrokerWait = std::chrono::seconds(5);
constexpr int kKeepaliveSeconds = 30;

// A new client, after libmosquitto's global set-up, made once for the process.
mosquitto *newClient(const std::string &clientId, void *context) {
    // A static local is initialised once even when several threads create clients together, so
    // later clients skip the set-up.
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
    return mosquitto_new(clientId.c_str(), true, context);
}

} // namespace

uint64_t monotonicNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

struct SparkplugMqttClient::State {
    Handler handler;
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false; // CONNACK seen
    int connectResult = -1;
    int subscriptionsAcknowledged = 0;

    // The predicate is tested under the mutex before the first sleep, so an answer that came
    // earlier is not missed. Returns false when the time runs out with the predicate still false.
    template <typename Predicate> bool waitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kBrokerWait, predicate);
    }
};

// state must stay declared before client in the class: members are built in that order, and the
// client takes state's address as its callback context.
SparkplugMqttClient::SparkplugMqttClient(const std::string &clientId, int port, Handler handler)
    : state(std::make_unique<State>()), client(newClient(clientId, state.get())) {
    // Stored before the network thread starts, so the message callback can read it without the
    // lock.
    state->handler = std::move(handler);
    if (client == nullptr) {
        throw std::runtime_error("mosquitto_new failed");
    }
    mosquitto_connect_callback_set(client, [](mosquitto *, void *context, int result) {
        auto *self = static_cast<State *>(context);
        const std::scoped_lock lock(self->mutex);
        self->answered = true;
        self->connectResult = result;
        self->changed.notify_all();
    });
    mosquitto_subscribe_callback_set(client, [](mosquitto *, void *context, int, int, const int *) {
        auto *self = static_cast<State *>(context);
        const std::scoped_lock lock(self->mutex);
        ++self->subscriptionsAcknowledged;
        self->changed.notify_all();
    });
    mosquitto_message_callback_set(
        client, [](mosquitto *, void *context, const mosquitto_message *message) {
            const uint64_t receivedNs = monotonicNowNs();
            auto *self = static_cast<State *>(context);
            if (self->handler) {
                // The handler holds up the network thread while it runs. Calling subscribe() from
                // it would time out, as the SUBACK is read on this same thread.
                self->handler(message->topic,
                              {static_cast<const uint8_t *>(message->payload),
                               static_cast<size_t>(message->payloadlen)},
                              receivedNs);
            }
        });
    // As the node sets its own: MQTT 3.1.1, and each message written at once, not held back
    // by Nagle's algorithm for an acknowledgement of the one before.
    int result = mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (result == MOSQ_ERR_SUCCESS) {
        result = mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    }
    if (result == MOSQ_ERR_SUCCESS) {
        result = mosquitto_connect(client, "127.0.0.1", port, kKeepaliveSeconds);
    }
    if (result == MOSQ_ERR_SUCCESS) {
        result = mosquitto_loop_start(client);
    }
    if (result != MOSQ_ERR_SUCCESS) {
        // A constructor that throws never reaches the destructor, so each failure path frees the
        // client itself.
        mosquitto_destroy(client);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " +
                                 mosquitto_strerror(result));
    }
    if (!state->waitFor([this] { return state->answered; }) || state->connectResult != 0) {
        const std::string why = state->answered ? mosquitto_connack_string(state->connectResult)
                                                : "no CONNACK within 5 s";
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, true);
        mosquitto_destroy(client);
        throw std::runtime_error("the broker on port " + std::to_string(port) +
                                 " refused the connection: " + why);
    }
}

SparkplugMqttClient::~SparkplugMqttClient() {
    // Disconnecting first lets the network thread finish, so the unforced stop can join it. State
    // outlives both, as members go after this body.
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
}

void SparkplugMqttClient::subscribe(const std::string &topicFilter) {
    int acknowledged = 0;
    {
        // Counted before the request goes out, since the SUBACK may arrive before the wait begins:
        // with 2 seen so far, the wait ends at 3.
        const std::scoped_lock lock(state->mutex);
        acknowledged = state->subscriptionsAcknowledged;
    }
    const int result = mosquitto_subscribe(client, nullptr, topicFilter.c_str(), 0);
    if (result != MOSQ_ERR_SUCCESS ||
        !state->waitFor([&] { return state->subscriptionsAcknowledged > acknowledged; })) {
        throw std::runtime_error("no SUBACK for " + topicFilter);
    }
}

void SparkplugMqttClient::publish(const std::string &topic, std::span<const uint8_t> payload) {
    const int result = mosquitto_publish(
        client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false);
    if (result != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("cannot publish on " + topic + ": " + mosquitto_strerror(result));
    }
}
