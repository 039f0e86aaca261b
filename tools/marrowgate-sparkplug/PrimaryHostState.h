// SPDX-License-Identifier: MIT
// The primary host application's STATE, as it publishes it (retained) on spBv1.0/STATE/ID:
// a flat JSON object, {"online" : true, "timestamp" : 1668114759262}, the time in UTC
// milliseconds. A STATE older than the last one seen is a late copy (from a broker's
// retained store, or a host's earlier session) and is ignored; one that is not such an
// object is ignored too, and said why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sparkplug {

struct HostState {
    bool online = false;
    uint64_t timestamp = 0;
};

// The STATE in payload, or none with why set. Strict: one object holding "online" (true or
// false) and "timestamp" (a whole number of milliseconds, 0 or more), each once; other
// members are allowed if their values are plain (strings, numbers, true, false, null).
std::optional<HostState> parseHostState(std::string_view payload, std::string &why);

class PrimaryHostState {
public:
    enum class Verdict {
        Taken,     // the host's state is now this STATE's
        Stale,     // older than the last one seen: ignored
        Malformed, // not a STATE: ignored
    };

    Verdict take(std::string_view payload);

    // Whether the last STATE taken said online. Never true before a STATE was taken.
    bool online() const { return online_; }
    // A new session knows nothing of the host until its retained STATE arrives again; the
    // last time seen is kept, so that a stale copy is still told apart.
    void forgetOnline() { online_ = false; }

    // Of the last take: why a STATE was malformed, or the times of a stale one.
    const std::string &why() const { return why_; }

private:
    bool online_ = false;
    std::optional<uint64_t> lastTimestamp_;
    std::string why_;
};

} // namespace sparkplug
