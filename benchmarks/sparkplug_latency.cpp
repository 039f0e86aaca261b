// SPDX-License-Identifier: MIT
// How long a level change on the bench takes to reach a subscriber on the broker: from the
// change log's own time of the change (CLOCK_MONOTONIC, taken inside the change, under the
// bench's lock) to the moment a subscriber of this process has the message that carries it
// (the same clock, taken first thing in libmosquitto's message callback).
//
//   benchmark_sparkplug_latency PORT COUNT TOPIC [--floor] [--samples FILE]
//
// It works on the bench that OLVANE_BENCH names and flips input line A0.0 of board 0 (an
// input on a new board) COUNT times, one change at a time: each waits for its message,
// then a pause of 2 ms and a random part of a millisecond, so that the changes fall at every
// phase of a node's poll period. Ten changes before them warm the path up and are not
// counted.
//
// Without --floor, marrowgate-sparkplug serves the bench and TOPIC is its board0's DDATA
// topic: each message must carry Lines/A0.0 (alias 1000) at the level the change set.
// With --floor, this program is the floor itself: a second, bare libmosquitto client
// publishes, at once after each change, a payload of the same size as the node's for it
// (one Boolean metric by alias with its timestamp, and a seq) on TOPIC.
//
// Prints the median, 99th percentile and largest figure, and the payload's size. For a
// node, also the figure's two parts: from the change to the node's read of board 0 that saw
// it (the bench's ring of read times, the same clock), which is the wait for the next poll,
// and from that read to the subscriber, the node's own path. --samples appends every
// figure, in ns, to FILE ("latency NS", "to_read NS" and "from_read NS" lines) and the sizes
// ("bytes N").
// Exits 1 when something does not work: no broker, a message missing after 2 s, a message
// that does not carry the change.
#include "SparkplugMqttClient.h"
#include "SparkplugPayload.h"

#include <BenchFile.h>
#include <BenchLock.h>
#include <ChangeLog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long kMaxCount = 100000;
constexpr int kWarmUpChanges = 10;
constexpr uint64_t kLineA00Alias = 1000; // board 0's metric 0
constexpr auto kMessageWait = std::chrono::seconds(2);
// Before the first change that counts, a node may take a while to connect and publish its
// births: the first changes are retried this long.
constexpr auto kFirstMessageWait = std::chrono::seconds(10);
constexpr std::chrono::milliseconds kRetryGap{50};
// A message comes within milliseconds: the reads of the last quarter second at 1 kHz.
constexpr uint64_t kReadsLookedAt = 256;
// How long before a change a read may have taken its time and still have waited for the
// change's lock, and so have seen it.
constexpr uint64_t kLockWaitNs = 50000;

// One change: its time in the change log, when its message came, and for a node the time of
// the read that saw it.
struct Sample {
    uint64_t changedNs = 0;
    uint64_t receivedNs = 0;
    std::optional<uint64_t> readNs;
};

struct Received {
    uint64_t timeNs = 0;
    std::vector<uint8_t> payload;
};

// The messages of the subscription, in order of arrival.
class Inbox {
public:
    void add(std::span<const uint8_t> payload, uint64_t timeNs) {
        const std::scoped_lock lock(mutex);
        messages.push_back({timeNs, {payload.begin(), payload.end()}});
        arrived.notify_one();
    }
    std::optional<Received> next(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, wait, [this] { return !messages.empty(); })) {
            return std::nullopt;
        }
        Received message = std::move(messages.front());
        messages.pop_front();
        return message;
    }
    void clear() {
        const std::scoped_lock lock(mutex);
        messages.clear();
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Received> messages;
};

// Board 0 of the bench, whose input line A0.0 this program drives as olvanectl input does.
class BoardZero {
public:
    explicit BoardZero(const std::string &benchPath) {
        auto opened =
            olvane::bench::openBench(olvane::bench::BenchLocation::forFile(benchPath), false);
        if (!opened) {
            throw std::runtime_error("cannot open the bench " + benchPath + ": " +
                                     opened.error().detail);
        }
        mapping = std::move(opened->mapping);
        if (mapping.layout().slots[0].board.present == 0) {
            throw std::runtime_error("the bench has no board 0");
        }
    }

    // Sets A0.0 to the level and returns the change log's time of that change.
    uint64_t setLineA00(bool high) {
        olvane::bench::Layout &layout = mapping.layout();
        auto lock = olvane::bench::BenchLock::acquire(layout);
        if (!lock) {
            throw std::runtime_error("cannot take the bench's lock");
        }
        olvane::bench::ChangeReader reader(layout.changeLogs[0], layout.changeLogs[0].count.load());
        olvane::bench::SlotChange change(*lock, 0);
        uint8_t &inputs = change.board().inputs[0];
        inputs = high ? static_cast<uint8_t>(inputs | 1u) : static_cast<uint8_t>(inputs & ~1u);
        change.commit();
        std::vector<olvane::bench::Change> logged;
        reader.readNew(logged);
        if (logged.size() != 1) {
            throw std::runtime_error("the change log shows " + std::to_string(logged.size()) +
                                     " changes for one change of A0.0");
        }
        return logged.front().timeNs;
    }

    bool lineA00() const { return (mapping.layout().slots[0].board.inputs[0] & 1u) != 0; }

    // The time of the node's read of board 0 that saw a change (the bench's ring of read
    // times): the earliest read from the change until the message came, or else one that
    // started just before the change and waited for its lock (a read takes its time before
    // the lock). Nothing when the ring shows neither.
    std::optional<uint64_t> readThatSaw(uint64_t changedNs, uint64_t receivedNs) const {
        const olvane::bench::BoardStatistics &statistics = mapping.layout().slots[0].statistics;
        const uint64_t head = statistics.readRingHead.load(std::memory_order_acquire);
        std::optional<uint64_t> found;
        for (uint64_t back = 1; back <= std::min<uint64_t>(head, kReadsLookedAt); ++back) {
            const uint64_t readNs =
                statistics.readRing[(head - back) % olvane::bench::kReadRingSize].load(
                    std::memory_order_relaxed);
            if (readNs >= changedNs) {
                if (readNs <= receivedNs) {
                    found = readNs; // the ring runs back in time: the last one kept is the earliest
                }
                continue;
            }
            if (!found && changedNs - readNs <= kLockWaitNs) {
                found = readNs;
            }
            break;
        }
        return found;
    }

private:
    olvane::bench::BenchMapping mapping;
};

uint64_t utcMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// What the node publishes for one change of A0.0, as the floor sends it.
std::vector<uint8_t> floorPayload(bool level, uint64_t seq) {
    sparkplug::Payload payload;
    payload.timestamp = utcMilliseconds();
    payload.seq = seq % 256;
    payload.metrics.push_back({std::nullopt, kLineA00Alias, payload.timestamp, level});
    return sparkplug::encodePayload(payload);
}

// Whether a node's DDATA of board 0 carries A0.0 at this level.
bool carriesLevel(const std::vector<uint8_t> &bytes, bool level) {
    const sparkplug::CommandDecoding decoded = sparkplug::decodeCommand(bytes);
    if (!decoded.payload) {
        return false;
    }
    return std::ranges::any_of(decoded.payload->metrics, [level](const auto &metric) {
        const bool *value = std::get_if<bool>(&metric.value);
        return metric.alias == kLineA00Alias && value != nullptr && *value == level;
    });
}

struct Options {
    int port = 0;
    long count = 0;
    std::string topic;
    bool floor = false;
    const char *samplesPath = nullptr;
    std::string benchPath; // OLVANE_BENCH
};

std::optional<Options> parseOptions(int argc, char **argv) {
    if (argc < 4) {
        return std::nullopt;
    }
    Options options;
    options.port = std::atoi(argv[1]);
    options.count = std::strtol(argv[2], nullptr, 10);
    options.topic = argv[3];
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--floor") == 0) {
            options.floor = true;
        } else if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
            options.samplesPath = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    const char *bench = std::getenv("OLVANE_BENCH");
    if (options.port <= 0 || options.port > 65535 || options.count <= 0 ||
        options.count > kMaxCount || bench == nullptr || *bench == '\0') {
        return std::nullopt;
    }
    options.benchPath = bench;
    return options;
}

// The nearest-rank percentile of sorted values.
uint64_t percentile(const std::vector<uint64_t> &sorted, long percent) {
    const long size = static_cast<long>(sorted.size());
    const long rank = std::max(1L, (size * percent + 99) / 100);
    return sorted[static_cast<size_t>(rank - 1)];
}

class LatencyRun {
public:
    explicit LatencyRun(const Options &given)
        : options(given), board(given.benchPath),
          subscriber("latency-subscriber", given.port,
                     [this](std::string_view, std::span<const uint8_t> payload,
                            uint64_t receivedNs) { inbox.add(payload, receivedNs); }) {
        subscriber.subscribe(given.topic);
        if (given.floor) {
            floorPublisher.emplace("latency-floor", given.port);
        }
    }

    // One change and its message, or nothing when no message came. A judged message must be
    // the one of this change.
    std::optional<Sample> measureOne(std::chrono::milliseconds wait, bool judged = true) {
        const bool level = !board.lineA00();
        Sample sample;
        sample.changedNs = board.setLineA00(level);
        if (floorPublisher) {
            floorPublisher->publish(options.topic, floorPayload(level, seq++));
        }
        const std::optional<Received> message = inbox.next(wait);
        if (!message) {
            return std::nullopt;
        }
        sample.receivedNs = message->timeNs;
        if (judged && !options.floor && !carriesLevel(message->payload, level)) {
            throw std::runtime_error("a message on " + options.topic + " does not carry A0.0 " +
                                     (level ? "high" : "low"));
        }
        if (judged && sample.receivedNs < sample.changedNs) {
            throw std::runtime_error("a message arrived before the change log's time");
        }
        if (!options.floor) {
            sample.readNs = board.readThatSaw(sample.changedNs, sample.receivedNs);
        }
        sizes.push_back(message->payload.size());
        return sample;
    }

    // Until the first message arrives, each change is made again after a while: the node may
    // still be connecting. Then the warm-up changes, whose messages are dropped.
    void warmUp() {
        const auto giveUp = std::chrono::steady_clock::now() + kFirstMessageWait;
        while (!measureOne(kRetryGap, false)) {
            if (std::chrono::steady_clock::now() > giveUp) {
                throw std::runtime_error("no message on " + options.topic + " within 10 s");
            }
        }
        // A retried change's message may still be on its way.
        std::this_thread::sleep_for(kRetryGap);
        inbox.clear();
        for (int i = 0; i < kWarmUpChanges; ++i) {
            pause();
            if (!measureOne(kMessageWait)) {
                throw std::runtime_error("a warm-up change brought no message");
            }
        }
        sizes.clear();
    }

    std::vector<Sample> measure() {
        std::vector<Sample> samples;
        for (long i = 0; i < options.count; ++i) {
            pause();
            const std::optional<Sample> sample = measureOne(kMessageWait);
            if (!sample) {
                throw std::runtime_error("change " + std::to_string(i + 1) +
                                         " brought no message within 2 s");
            }
            samples.push_back(*sample);
        }
        return samples;
    }

    const std::vector<size_t> &payloadSizes() const { return sizes; }

private:
    void pause() {
        std::uniform_int_distribution<int> part(0, 999);
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + part(random)));
    }

    const Options &options;
    BoardZero board;
    Inbox inbox;
    SparkplugMqttClient subscriber;
    std::optional<SparkplugMqttClient> floorPublisher;
    uint64_t seq = 0;
    std::vector<size_t> sizes;
    std::minstd_rand random{std::random_device{}()};
};

// One figure over the samples: its name, as the samples file and the printed line call it,
// and its values in ns.
struct Figure {
    const char *key;
    const char *name;
    std::vector<uint64_t> values;
};

std::vector<Figure> figuresOf(const std::vector<Sample> &samples) {
    Figure toSubscriber{"latency", "change to subscriber", {}};
    Figure toRead{"to_read", "change to the node's read", {}};
    Figure fromRead{"from_read", "the node's read to subscriber", {}};
    for (const Sample &sample : samples) {
        toSubscriber.values.push_back(sample.receivedNs - sample.changedNs);
        if (sample.readNs) {
            toRead.values.push_back(std::max(*sample.readNs, sample.changedNs) - sample.changedNs);
            fromRead.values.push_back(sample.receivedNs - *sample.readNs);
        }
    }
    std::vector<Figure> figures{std::move(toSubscriber)};
    if (!toRead.values.empty()) {
        figures.push_back(std::move(toRead));
        figures.push_back(std::move(fromRead));
    }
    return figures;
}

void writeSamples(const char *path, const std::vector<Figure> &figures,
                  const std::vector<size_t> &sizes) {
    FILE *samples = std::fopen(path, "a");
    if (samples == nullptr) {
        throw std::runtime_error(std::string("cannot open ") + path);
    }
    for (const Figure &figure : figures) {
        for (const uint64_t value : figure.values) {
            std::fprintf(samples, "%s %llu\n", figure.key, static_cast<unsigned long long>(value));
        }
    }
    for (const size_t size : sizes) {
        std::fprintf(samples, "bytes %zu\n", size);
    }
    if (std::fclose(samples) != 0) {
        throw std::runtime_error(std::string("cannot write ") + path);
    }
}

int run(const Options &options) {
    LatencyRun latency(options);
    latency.warmUp();
    const std::vector<Sample> samples = latency.measure();
    std::vector<Figure> figures = figuresOf(samples);
    const std::vector<size_t> &sizes = latency.payloadSizes();
    if (options.samplesPath != nullptr) {
        writeSamples(options.samplesPath, figures, sizes);
    }
    const auto [smallest, largest] = std::ranges::minmax(sizes);
    for (Figure &figure : figures) {
        std::ranges::sort(figure.values);
        std::printf("%s: p50 %.1f us, p99 %.1f us, largest %.1f us (%zu changes", figure.name,
                    static_cast<double>(percentile(figure.values, 50)) / 1000.0,
                    static_cast<double>(percentile(figure.values, 99)) / 1000.0,
                    static_cast<double>(figure.values.back()) / 1000.0, figure.values.size());
        if (&figure == &figures.front()) {
            std::printf(", payload %zu to %zu bytes)\n", smallest, largest);
        } else if (figure.values.size() < samples.size()) {
            std::printf(" of %zu: the ring showed no read for the others)\n", samples.size());
        } else {
            std::printf(")\n");
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: benchmark_sparkplug_latency PORT COUNT TOPIC [--floor] "
                     "[--samples FILE] (COUNT 1 to 100000; OLVANE_BENCH names the bench)\n");
        return 2;
    }
    try {
        return run(*options);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchmark_sparkplug_latency: %s\n", error.what());
        return 1;
    }
}
