// SPDX-License-Identifier: MIT
#include "EdgeNode.h"

#include <time.h>

#include <cstdio>

namespace sparkplug {

namespace {

uint64_t millisecondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

} // namespace

NodeEnvironment NodeEnvironment::system() {
    NodeEnvironment environment;
    environment.utcMilliseconds = [] { return millisecondsOf(CLOCK_REALTIME); };
    environment.monotonicMilliseconds = [] { return millisecondsOf(CLOCK_MONOTONIC); };
    environment.log = [](std::string_view line) {
        std::fprintf(stderr, "marrowgate-sparkplug: %.*s\n", static_cast<int>(line.size()),
                     line.data());
    };
    return environment;
}

struct EdgeNode::Impl {
    NodeIdentity identity;
    NodeEnvironment environment;
    bool online = false;
};

EdgeNode::EdgeNode(NodeIdentity identity, NodeEnvironment environment)
    : impl_(std::make_unique<Impl>(Impl{std::move(identity), std::move(environment)})) {}

EdgeNode::~EdgeNode() = default;

void EdgeNode::start() {}

std::vector<OutgoingMessage> EdgeNode::births(int64_t) {
    impl_->online = true;
    return {};
}

void EdgeNode::offline() {
    impl_->online = false;
}

bool EdgeNode::isOnline() const {
    return impl_->online;
}

std::vector<uint8_t> EdgeNode::nodeDeath(int64_t) const {
    return {};
}

std::vector<OutgoingMessage> EdgeNode::poll(std::size_t) {
    return {};
}

std::vector<OutgoingMessage> EdgeNode::command(std::string_view, std::span<const uint8_t>) {
    return {};
}

unsigned EdgeNode::tristateDrivenBoards() {
    return 0;
}

NodeCounters EdgeNode::counters() const {
    return {};
}

std::string EdgeNode::nbirthTopic() const {
    return "spBv1.0/" + impl_->identity.group + "/NBIRTH/" + impl_->identity.node;
}
std::string EdgeNode::ndeathTopic() const {
    return "spBv1.0/" + impl_->identity.group + "/NDEATH/" + impl_->identity.node;
}
std::string EdgeNode::ncmdTopic() const {
    return "spBv1.0/" + impl_->identity.group + "/NCMD/" + impl_->identity.node;
}
std::string EdgeNode::dcmdTopicFilter() const {
    return "spBv1.0/" + impl_->identity.group + "/DCMD/" + impl_->identity.node + "/+";
}

} // namespace sparkplug
