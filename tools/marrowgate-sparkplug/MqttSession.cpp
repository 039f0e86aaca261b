// SPDX-License-Identifier: MIT
#include "MqttSession.h"

#include <mosquitto.h>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace sparkplug {

namespace {

// The send buffer of the node's socket: a few hundred messages. Beyond it, writes wait for
// the broker and what is handed over stays counted in flight, so that the node coalesces
// instead of piling up messages that the broker is not taking.
constexpr int kSendBufferBytes = 64 * 1024;
// How long the thread waits in one turn of libmosquitto's loop when nothing happens: a
// message handed over or a DISCONNECT wakes it at once; abandon() is seen within this.
constexpr int kLoopMilliseconds = 100;
// Where the system's certificate authorities are, when --ca names none.
constexpr const char *kSystemCertificates = "/etc/ssl/certs";

// An encrypted --key is refused rather than asked for: OpenSSL's own prompt would wait on
// a terminal that a service has not.
int noKeyPassword(char *, int, int, void *) {
    return 0;
}

} // namespace

// libmosquitto's callbacks, on the session's thread; obj is the session.
struct MqttSession::Callbacks {
    static MqttSession &of(void *obj) { return *static_cast<MqttSession *>(obj); }

    static void connected(mosquitto *client, void *obj, int code) {
        MqttSession &session = of(obj);
        session.connackCode_ = code;
        if (code != 0) {
            return; // refused: libmosquitto's loop ends the connection
        }
        const int fd = mosquitto_socket(client);
        if (fd >= 0) {
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
        }
        if (session.settings_.subscriptions.empty()) {
            session.becomeReady({});
            return;
        }
        // libmosquitto takes the filters as char *const *: copies of its own to point at.
        std::vector<std::string> filters = session.settings_.subscriptions;
        std::vector<char *> topics;
        topics.reserve(filters.size());
        for (std::string &filter : filters) {
            topics.push_back(filter.data());
        }
        int mid = 0;
        const int rc = mosquitto_subscribe_multiple(client, &mid, static_cast<int>(topics.size()),
                                                    topics.data(), 1, 0, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) {
            session.subscribeMid_ = mid;
        }
    }

    static void subscribed(mosquitto *, void *obj, int mid, int count, const int *granted) {
        MqttSession &session = of(obj);
        if (mid != session.subscribeMid_) {
            return;
        }
        std::vector<std::string> refused;
        for (int i = 0; i < count && i < static_cast<int>(session.settings_.subscriptions.size());
             ++i) {
            // 0x80: the broker's access list refused this one.
            if (granted[i] == 0x80) {
                refused.push_back(session.settings_.subscriptions[static_cast<size_t>(i)]);
            }
        }
        session.becomeReady(std::move(refused));
    }

    static void message(mosquitto *, void *obj, const mosquitto_message *message) {
        SessionEvent event;
        event.kind = SessionEvent::Kind::Message;
        event.topic = message->topic != nullptr ? message->topic : "";
        const auto *bytes = static_cast<const uint8_t *>(message->payload);
        if (bytes != nullptr && message->payloadlen > 0) {
            event.payload.assign(bytes, bytes + message->payloadlen);
        }
        of(obj).post(std::move(event));
    }

    // Written to the socket (QoS 0), or acknowledged (QoS 1).
    static void published(mosquitto *, void *obj, int) { ++of(obj).written_; }

    // libmosquitto says why TLS failed only in its log.
    static void logged(mosquitto *, void *obj, int level, const char *text) {
        if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr) {
            return;
        }
        MqttSession &session = of(obj);
        const std::string_view line(text);
        if (line.find("host name verification failed") != std::string_view::npos) {
            session.hostNameMismatch_ = true;
        } else if (line.starts_with("Error: ") && session.tlsSetupError_.empty()) {
            // What libmosquitto could not load: "Error: Unable to load client key file "F"."
            std::string_view what = line.substr(7);
            if (what.ends_with('.')) {
                what.remove_suffix(1);
            }
            session.tlsSetupError_ = std::string(what);
        } else if (line.starts_with("OpenSSL Error") && session.tlsError_.empty()) {
            // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed":
            // the words after the last colon say it.
            const size_t colon = line.rfind(':');
            session.tlsError_ = std::string(line.substr(colon + 1));
        }
    }
};

MqttSession::MqttSession(SessionSettings settings)
    : settings_(std::move(settings)), eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (eventFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot make an eventfd");
    }
    thread_ = std::thread([this] { run(); });
}

MqttSession::~MqttSession() {
    {
        const std::lock_guard lock(requestMutex_);
        stopping_ = true;
        request_.reset();
    }
    abandon_ = true;
    requestChanged_.notify_all();
    thread_.join();
    close(eventFd_);
}

std::vector<SessionEvent> MqttSession::takeEvents() {
    uint64_t count = 0;
    static_cast<void>(read(eventFd_, &count, sizeof count));
    const std::lock_guard lock(inboxMutex_);
    std::vector<SessionEvent> events;
    events.swap(inbox_);
    return events;
}

void MqttSession::post(SessionEvent event) {
    {
        const std::lock_guard lock(inboxMutex_);
        inbox_.push_back(std::move(event));
    }
    const uint64_t one = 1;
    static_cast<void>(write(eventFd_, &one, sizeof one));
}

void MqttSession::becomeReady(std::vector<std::string> refused) {
    {
        const std::lock_guard lock(clientMutex_);
        ready_ = true;
    }
    SessionEvent event;
    event.kind = SessionEvent::Kind::Ready;
    event.refused = std::move(refused);
    post(std::move(event));
}

void MqttSession::connect(std::string willTopic, std::vector<uint8_t> willPayload) {
    abandon_ = false;
    {
        const std::lock_guard lock(requestMutex_);
        request_ = Attempt{std::move(willTopic), std::move(willPayload)};
    }
    requestChanged_.notify_all();
}

bool MqttSession::publish(const std::string &topic, std::span<const uint8_t> payload, int qos) {
    const std::lock_guard lock(clientMutex_);
    if (client_ == nullptr || !ready_) {
        return false;
    }
    // Counted before it is handed over: the thread may write it before publish returns.
    ++published_;
    const int rc = mosquitto_publish(client_, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), qos, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        --published_;
        return false;
    }
    return true;
}

size_t MqttSession::inFlight() const {
    const uint64_t written = written_;
    const uint64_t published = published_;
    return published > written ? static_cast<size_t>(published - written) : 0;
}

void MqttSession::disconnect() {
    const std::lock_guard lock(clientMutex_);
    if (client_ != nullptr) {
        requested_ = true;
        mosquitto_disconnect(client_);
    }
}

void MqttSession::abandon() {
    {
        const std::lock_guard lock(clientMutex_);
        requested_ = true;
    }
    abandon_ = true;
}

void MqttSession::run() {
    for (;;) {
        Attempt attempt;
        {
            std::unique_lock lock(requestMutex_);
            requestChanged_.wait(lock, [this] { return stopping_ || request_.has_value(); });
            if (stopping_) {
                return;
            }
            attempt = std::move(*request_);
            request_.reset();
        }
        runAttempt(attempt);
    }
}

mosquitto *MqttSession::newClient(const Attempt &attempt, std::string &why) {
    mosquitto *client = mosquitto_new(settings_.clientId.c_str(), true, this);
    if (client == nullptr) {
        why = std::string("cannot set up the MQTT client: ") + std::strerror(errno);
        return nullptr;
    }
    int rc = mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Small messages go out at once: Nagle's wait would add to every change's latency.
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    }
    // The main thread publishes while this one runs the loop.
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_threaded_set(client, true);
    }
    if (rc == MOSQ_ERR_SUCCESS && settings_.username) {
        rc = mosquitto_username_pw_set(client, settings_.username->c_str(),
                                       settings_.password ? settings_.password->c_str() : nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS && settings_.broker.tls) {
        rc = mosquitto_tls_set(client, settings_.caFile ? settings_.caFile->c_str() : nullptr,
                               settings_.caFile ? nullptr : kSystemCertificates,
                               settings_.certFile ? settings_.certFile->c_str() : nullptr,
                               settings_.keyFile ? settings_.keyFile->c_str() : nullptr,
                               noKeyPassword);
        // SSL_VERIFY_PEER, and TLS 1.2 or later; the host name is verified too, as
        // insecure is off.
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_tls_opts_set(client, 1, "tlsv1.2", nullptr);
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_tls_insecure_set(client, false);
        }
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_will_set(client, attempt.willTopic.c_str(),
                                static_cast<int>(attempt.willPayload.size()),
                                attempt.willPayload.data(), 1, false);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        why = std::string("cannot set up the MQTT client: ") + mosquitto_strerror(rc);
        mosquitto_destroy(client);
        return nullptr;
    }
    mosquitto_connect_callback_set(client, Callbacks::connected);
    mosquitto_subscribe_callback_set(client, Callbacks::subscribed);
    mosquitto_message_callback_set(client, Callbacks::message);
    mosquitto_publish_callback_set(client, Callbacks::published);
    mosquitto_log_callback_set(client, Callbacks::logged);
    return client;
}

void MqttSession::runAttempt(const Attempt &attempt) {
    connackCode_ = -1;
    subscribeMid_ = -1;
    tlsError_.clear();
    tlsSetupError_.clear();
    hostNameMismatch_ = false;

    SessionEvent ended;
    ended.kind = SessionEvent::Kind::Ended;
    mosquitto *client = newClient(attempt, ended.why);
    if (client == nullptr) {
        post(std::move(ended));
        return;
    }
    {
        const std::lock_guard lock(clientMutex_);
        client_ = client;
        ready_ = false;
        requested_ = false;
        published_ = 0;
        written_ = 0;
    }
    // The name is looked up here, on this thread: a slow resolver holds up no read.
    int rc = mosquitto_connect_async(client, settings_.broker.host.c_str(), settings_.broker.port,
                                     static_cast<int>(settings_.keepalive.count()));
    int savedErrno = errno;
    while (rc == MOSQ_ERR_SUCCESS && !abandon_) {
        rc = mosquitto_loop(client, kLoopMilliseconds, 1);
        savedErrno = errno;
    }
    {
        const std::lock_guard lock(clientMutex_);
        client_ = nullptr;
        ended.wasReady = ready_;
        ended.requested = requested_;
        ready_ = false;
    }
    ended.why = ended.requested ? "disconnected" : endReason(rc, savedErrno);
    mosquitto_destroy(client);
    post(std::move(ended));
}

std::string MqttSession::endReason(int rc, int savedErrno) const {
    if (connackCode_ > 0) {
        return std::string("the broker refused the connection (") +
               mosquitto_connack_string(connackCode_) + ")";
    }
    if (hostNameMismatch_) {
        return "TLS: the server's certificate is not for the host name '" + settings_.broker.host +
               "'";
    }
    if (!tlsSetupError_.empty()) {
        return "TLS: " + tlsSetupError_ + (tlsError_.empty() ? "" : " (" + tlsError_ + ")");
    }
    if (rc == MOSQ_ERR_TLS || !tlsError_.empty()) {
        const std::string error = tlsError_.empty() ? "the handshake failed" : tlsError_;
        if (error.find("certificate verify failed") == std::string::npos) {
            return "TLS: " + error;
        }
        const std::string store =
            settings_.caFile ? "--ca '" + *settings_.caFile + "'" : "the system's store";
        return "TLS: " + error + " (the server's certificate checked against " + store + ")";
    }
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return std::strerror(savedErrno);
    case MOSQ_ERR_EAI:
        return "cannot look up the host '" + settings_.broker.host + "'";
    case MOSQ_ERR_KEEPALIVE:
        return "the broker answered nothing within the keep alive (" +
               std::to_string(settings_.keepalive.count()) + " s)";
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
        return connackCode_ == 0 ? "the connection was lost"
                                 : "the broker closed the connection before it answered";
    default:
        return mosquitto_strerror(rc);
    }
}

} // namespace sparkplug
