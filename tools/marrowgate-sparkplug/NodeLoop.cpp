// SPDX-License-Identifier: MIT
#include "NodeLoop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace sparkplug {

namespace {

using namespace std::chrono_literals;

// What may be handed to the MQTT thread and not yet written: a few hundred small messages,
// well within the socket's send buffer; at the bound, the engine coalesces each board's
// changes until there is room.
constexpr size_t kMaxInFlight = 256;
constexpr std::chrono::steady_clock::duration kFirstBackoff = 500ms;
constexpr std::chrono::steady_clock::duration kMaxBackoff = 30s;
// A session that stayed up this long was no flapping one: the next wait starts small again.
constexpr std::chrono::steady_clock::duration kLastingSession = 10s;
// At a stop: how long the NDEATH and the DISCONNECT get to be written, then how long an
// abandoned connection gets to close.
constexpr std::chrono::steady_clock::duration kStopWait = 2s;
constexpr std::chrono::steady_clock::duration kAbandonWait = 1s;
// After the primary host went offline: how long the DISCONNECT gets before the connection
// is abandoned.
constexpr std::chrono::steady_clock::duration kCloseWait = 5s;

void say(const std::string &line) {
    std::fprintf(stderr, "marrowgate-sparkplug: %s\n", line.c_str());
}

[[noreturn]] void fail(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

timespec timespecOf(std::chrono::nanoseconds duration) {
    timespec time{};
    time.tv_sec = static_cast<time_t>(duration.count() / 1'000'000'000);
    time.tv_nsec = static_cast<long>(duration.count() % 1'000'000'000);
    return time;
}

std::string secondsText(std::chrono::steady_clock::duration duration) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    std::array<char, 32> text{};
    if (ms % 1000 == 0) {
        std::snprintf(text.data(), text.size(), "%lld s", static_cast<long long>(ms / 1000));
    } else {
        std::snprintf(text.data(), text.size(), "%.1f s", static_cast<double>(ms) / 1000);
    }
    return text.data();
}

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

SessionSettings sessionSettings(const SparkplugOptions &options, const EdgeNode &node) {
    SessionSettings settings;
    settings.broker = options.broker;
    settings.caFile = options.caFile;
    settings.certFile = options.certFile;
    settings.keyFile = options.keyFile;
    settings.username = options.username;
    settings.password = options.password;
    settings.keepalive = options.keepalive;
    // One client per group and node id, as Sparkplug has one session per edge node.
    settings.clientId = "marrowgate-sparkplug/" + options.group + "/" + options.node;
    // The commands first: they are subscribed to before any birth is published.
    settings.subscriptions = {node.ncmdTopic(), node.dcmdTopicFilter()};
    if (options.primaryHost) {
        settings.subscriptions.push_back("spBv1.0/STATE/" + *options.primaryHost);
    }
    return settings;
}

void addToEpoll(int epollFd, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        fail("cannot watch the loop's descriptors");
    }
}

} // namespace

void blockStopSignals() {
    const sigset_t signals = stopSignals();
    // It returns its error rather than setting errno.
    if (const int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot block SIGINT and SIGTERM");
    }
}

NodeLoop::NodeLoop(const SparkplugOptions &options, EdgeNode &node, BdSeqStore &bdSeq)
    : options_(options), node_(node), bdSeq_(bdSeq), brokerText_(brokerUrlText(options.broker)),
      stateTopic_(options.primaryHost ? "spBv1.0/STATE/" + *options.primaryHost : ""),
      backoff_(kFirstBackoff) {
    tickFd_ = FileDescriptor(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    retryFd_ = FileDescriptor(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!tickFd_.valid() || !retryFd_.valid()) {
        fail("cannot make the loop's timers");
    }
    const sigset_t signals = stopSignals();
    signalFd_ = FileDescriptor(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd_.valid()) {
        fail("cannot take SIGINT and SIGTERM");
    }
    epollFd_ = FileDescriptor(epoll_create1(EPOLL_CLOEXEC));
    if (!epollFd_.valid()) {
        fail("cannot make the loop's epoll");
    }
    session_.emplace(sessionSettings(options, node));
    for (const int fd : {tickFd_.get(), retryFd_.get(), signalFd_.get(), session_->eventFd()}) {
        addToEpoll(epollFd_.get(), fd);
    }
    itimerspec period{};
    period.it_interval = timespecOf(options.period);
    period.it_value = period.it_interval;
    if (timerfd_settime(tickFd_.get(), 0, &period, nullptr) != 0) {
        fail("cannot start the period's timer");
    }
}

void NodeLoop::run() {
    attempt();
    std::array<epoll_event, 4> events{};
    for (;;) {
        const int count =
            epoll_wait(epollFd_.get(), events.data(), static_cast<int>(events.size()), -1);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("the loop's epoll failed");
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[static_cast<size_t>(i)].data.fd;
            if (fd == signalFd_.get()) {
                signalfd_siginfo signal{};
                if (read(signalFd_.get(), &signal, sizeof signal) ==
                    static_cast<ssize_t>(sizeof signal)) {
                    stop(signal.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
                    return;
                }
            } else if (fd == tickFd_.get()) {
                uint64_t expirations = 0;
                // One read of every board however many periods passed: a late tick is not
                // made up for with a burst of reads.
                if (read(tickFd_.get(), &expirations, sizeof expirations) > 0) {
                    poll();
                }
            } else if (fd == retryFd_.get()) {
                uint64_t expirations = 0;
                if (read(retryFd_.get(), &expirations, sizeof expirations) > 0) {
                    timerFired();
                }
            } else {
                handleEvents();
            }
        }
    }
}

void NodeLoop::attempt() {
    // What the host said in an earlier session is no news of this one: its retained STATE
    // comes again once this one has subscribed.
    host_.forgetOnline();
    currentBdSeq_ = bdSeq_.next();
    session_->connect(node_.ndeathTopic(), node_.nodeDeath(currentBdSeq_));
    link_ = Link::Connecting;
}

void NodeLoop::armRetry(Clock::duration after) {
    itimerspec once{};
    // A zero it_value disarms a timerfd: "at once" is the next nanosecond.
    once.it_value = timespecOf(std::max<Clock::duration>(after, 1ns));
    if (timerfd_settime(retryFd_.get(), 0, &once, nullptr) != 0) {
        fail("cannot set the reconnection timer");
    }
}

void NodeLoop::timerFired() {
    if (link_ == Link::Waiting) {
        attempt();
    } else if (link_ == Link::Closing) {
        say("the broker did not take the DISCONNECT within " + secondsText(kCloseWait) +
            ": the connection is dropped");
        session_->abandon();
    }
}

void NodeLoop::handleEvents() {
    for (const SessionEvent &event : session_->takeEvents()) {
        switch (event.kind) {
        case SessionEvent::Kind::Ready:
            handleReady(event);
            break;
        case SessionEvent::Kind::Message:
            handleMessage(event);
            break;
        case SessionEvent::Kind::Ended:
            handleEnded(event);
            break;
        }
    }
}

void NodeLoop::handleReady(const SessionEvent &event) {
    link_ = Link::Connected;
    readySince_ = Clock::now();
    say("connected to " + brokerText_ + " as " + options_.group + "/" + options_.node + " (bdSeq " +
        std::to_string(currentBdSeq_) + ")");
    for (const std::string &topic : event.refused) {
        say("the broker refused the subscription to " + topic + " (its access list)");
    }
    // With a primary host, its retained STATE may have come already (a broker may send it
    // before the SUBACK); else it is waited for.
    if (!options_.primaryHost || host_.online()) {
        goOnline();
    }
}

void NodeLoop::goOnline() {
    const std::vector<OutgoingMessage> births = node_.births(currentBdSeq_);
    publish(births);
    say("births published: NBIRTH and " + std::to_string(births.empty() ? 0 : births.size() - 1) +
        " DBIRTH (bdSeq " + std::to_string(currentBdSeq_) + ")");
}

void NodeLoop::handleMessage(const SessionEvent &event) {
    if (options_.primaryHost && event.topic == stateTopic_) {
        handleHostState(event);
        return;
    }
    if (link_ != Link::Connected || !node_.isOnline()) {
        say("a command on " + event.topic + " before the births: ignored");
        return;
    }
    publish(node_.command(event.topic, event.payload));
}

void NodeLoop::handleHostState(const SessionEvent &event) {
    const std::string &host = *options_.primaryHost;
    const std::string_view payload(reinterpret_cast<const char *>(event.payload.data()),
                                   event.payload.size());
    switch (host_.take(payload)) {
    case PrimaryHostState::Verdict::Malformed:
        say("primary host " + host + ": a malformed STATE ignored: " + host_.why());
        return;
    case PrimaryHostState::Verdict::Stale:
        say("primary host " + host + ": a stale STATE ignored (" + host_.why() + ")");
        return;
    case PrimaryHostState::Verdict::Taken:
        break;
    }
    if (link_ != Link::Connected) {
        return;
    }
    if (host_.online() && !node_.isOnline()) {
        say("primary host " + host + " is online");
        goOnline();
    } else if (!host_.online() && node_.isOnline()) {
        hostLost();
    } else if (!host_.online()) {
        say("primary host " + host + " is offline: the births wait for it");
    }
}

void NodeLoop::hostLost() {
    const std::string &host = *options_.primaryHost;
    if (options_.tristateOnHostLoss) {
        const unsigned failed = node_.tristateDrivenBoards();
        say("primary host " + host + " is offline: every board this node drove is tristated" +
            (failed == 0 ? std::string()
                         : " but " + std::to_string(failed) + " (their DIO_Configure failed)"));
    }
    session_->publish(node_.ndeathTopic(), node_.nodeDeath(currentBdSeq_), 1);
    node_.offline();
    session_->disconnect();
    link_ = Link::Closing;
    armRetry(kCloseWait);
    say("primary host " + host + " is offline: NDEATH published (bdSeq " +
        std::to_string(currentBdSeq_) + "); connecting again with the next bdSeq");
}

void NodeLoop::handleEnded(const SessionEvent &event) {
    node_.offline();
    if (link_ == Link::Closing) {
        // The disconnect after the host went offline: straight back, with the next bdSeq.
        link_ = Link::Waiting;
        armRetry(0ns);
        return;
    }
    if (event.wasReady && Clock::now() - readySince_ >= kLastingSession) {
        backoff_ = kFirstBackoff;
    }
    link_ = Link::Waiting;
    const Clock::duration wait = backoff_;
    armRetry(wait);
    backoff_ = std::min(backoff_ * 2, kMaxBackoff);
    say((event.wasReady ? "connection to " + brokerText_ + " lost: "
                        : "cannot connect to " + brokerText_ + ": ") +
        event.why + "; trying again in " + secondsText(wait));
}

void NodeLoop::poll() {
    size_t room = 0;
    if (node_.isOnline()) {
        const size_t inFlight = session_->inFlight();
        room = inFlight < kMaxInFlight ? kMaxInFlight - inFlight : 0;
    }
    publish(node_.poll(room));
}

void NodeLoop::publish(const std::vector<OutgoingMessage> &messages) {
    // A message that finds no connection is lost with the session: its Ended comes next,
    // and the births of the next session make every subscriber whole again.
    for (const OutgoingMessage &message : messages) {
        if (!session_->publish(message.topic, message.payload)) {
            return;
        }
    }
}

bool NodeLoop::waitForEnd(Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        for (const SessionEvent &event : session_->takeEvents()) {
            if (event.kind == SessionEvent::Kind::Ended) {
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd wake{session_->eventFd(), POLLIN, 0};
        static_cast<void>(::poll(&wake, 1, static_cast<int>(left.count()) + 1));
    }
}

void NodeLoop::stop(const char *signalName) {
    say(std::string("stopping on ") + signalName);
    if (link_ == Link::Waiting) {
        return;
    }
    if (link_ == Link::Connected) {
        if (node_.isOnline()) {
            session_->publish(node_.ndeathTopic(), node_.nodeDeath(currentBdSeq_), 1);
            node_.offline();
        }
        session_->disconnect();
        if (waitForEnd(kStopWait)) {
            return;
        }
        say("the broker did not take the NDEATH and the DISCONNECT within " +
            secondsText(kStopWait));
    }
    session_->abandon();
    static_cast<void>(waitForEnd(kAbandonWait));
}

} // namespace sparkplug
