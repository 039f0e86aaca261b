// SPDX-License-Identifier: MIT
// The node's connection to the broker, through libmosquitto (MQTT 3.1.1, clean session), on
// a thread of its own that never makes a device call. Each connection is one attempt, made
// when the main thread asks for it, with the will it gives (the NDEATH of that attempt's
// bdSeq): there is no automatic reconnection, because every CONNECT carries a new will. So
// the thread is the session's own, running libmosquitto's loop one turn at a time, rather
// than mosquitto_loop_start's, which reconnects by itself with the will it was first given;
// and the connection is begun on it too, since mosquitto_connect_async looks the host up on
// the calling thread, which must never wait on a resolver. The thread looks the broker up,
// connects, verifies TLS, subscribes and reads; everything it learns goes into an inbox,
// guarded by a mutex, and the main thread is woken through an eventfd. The main thread hands
// messages over with publish(), which only queues them: the thread writes them. What is handed over
// and not yet written is counted (inFlight), so that the caller can bound it: libmosquitto itself
// queues without bound while its socket is blocked, and the socket's send buffer is capped, so a
// stalled broker stalls writes soon.
#pragma once

#include "BrokerUrl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

namespace sparkplug {

struct SessionSettings {
    BrokerUrl broker;
    std::optional<std::string> caFile; // with TLS; else the system's store
    std::optional<std::string> certFile;
    std::optional<std::string> keyFile;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::chrono::seconds keepalive{30};
    std::string clientId;
    // Subscribed to (QoS 1) at each connection; Ready once the broker acknowledged them all.
    std::vector<std::string> subscriptions;
};

struct SessionEvent {
    enum class Kind {
        Ready,   // connected, and every subscription acknowledged
        Message, // a message on a subscribed topic
        Ended,   // the attempt or the connection is over; the session is idle again
    };
    Kind kind = Kind::Ended;
    std::string topic;            // Message
    std::vector<uint8_t> payload; // Message
    // Ready: the subscriptions that the broker refused (its access list), if any.
    std::vector<std::string> refused;
    // Ended: why, as the log says it ("the broker refused the connection (...)").
    std::string why;
    bool wasReady = false;  // Ended: whether this connection had been Ready
    bool requested = false; // Ended: whether disconnect() or abandon() ended it
};

class MqttSession {
public:
    // Starts the thread, idle. Throws std::system_error when the eventfd or the thread
    // cannot be had.
    explicit MqttSession(SessionSettings settings);
    // Ends any connection at once and joins the thread.
    ~MqttSession();
    MqttSession(const MqttSession &) = delete;
    MqttSession &operator=(const MqttSession &) = delete;
    MqttSession(MqttSession &&) = delete;
    MqttSession &operator=(MqttSession &&) = delete;

    // Readable when events wait in the inbox.
    int eventFd() const { return eventFd_; }
    // The events in the order they came, and the eventfd drained.
    std::vector<SessionEvent> takeEvents();

    // Starts a connection attempt with this will (QoS 1, not retained). Only while idle: after
    // construction, or after an Ended event has been taken.
    void connect(std::string willTopic, std::vector<uint8_t> willPayload);
    // Hands a message over (not retained). False when there is no connection to take it.
    bool publish(const std::string &topic, std::span<const uint8_t> payload, int qos = 0);
    // Messages handed over and not yet written to the socket (or, at QoS 1, acknowledged).
    size_t inFlight() const;
    // A DISCONNECT after everything handed over so far: the broker drops the will. Ended
    // follows once it is written.
    void disconnect();
    // Ends the attempt or the connection at once, whatever is unwritten; Ended follows.
    void abandon();

private:
    struct Attempt {
        std::string willTopic;
        std::vector<uint8_t> willPayload;
    };
    struct Callbacks;

    void run();
    void runAttempt(const Attempt &attempt);
    mosquitto *newClient(const Attempt &attempt, std::string &why);
    std::string endReason(int rc, int savedErrno) const;
    void post(SessionEvent event);
    void becomeReady(std::vector<std::string> refused);

    const SessionSettings settings_;
    const int eventFd_;

    std::mutex inboxMutex_;
    std::vector<SessionEvent> inbox_;

    // The thread waits here for the next attempt, or for the end.
    std::mutex requestMutex_;
    std::condition_variable requestChanged_;
    std::optional<Attempt> request_;
    bool stopping_ = false;
    std::atomic<bool> abandon_{false};

    // The client of the current attempt: made and destroyed by the thread, used by the main
    // thread's publish() and disconnect() under this mutex.
    mutable std::mutex clientMutex_;
    mosquitto *client_ = nullptr;
    bool ready_ = false; // of client_, under clientMutex_
    bool requested_ = false;
    std::atomic<uint64_t> published_{0};
    std::atomic<uint64_t> written_{0};

    // Of the current attempt, on the thread alone.
    int connackCode_ = -1;
    int subscribeMid_ = -1;
    std::string tlsError_;      // OpenSSL's reason
    std::string tlsSetupError_; // what libmosquitto could not load or set
    bool hostNameMismatch_ = false;

    std::thread thread_;
};

} // namespace sparkplug
