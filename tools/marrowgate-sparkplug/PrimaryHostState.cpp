// SPDX-License-Identifier: MIT
#include "PrimaryHostState.h"

#include <cctype>
#include <limits>

namespace sparkplug {

namespace {

// Reads the one flat object of a STATE payload: JSON (RFC 8259), but only what such an
// object holds, so that anything else is refused rather than half understood.
class StateReader {
public:
    explicit StateReader(std::string_view text) : text_(text) {}

    // Goes over the text once, left to right, with at_ as the one position that every helper moves
    // forward. The first thing that does not fit ends it through refuse(), so a caller gets either
    // both values or a reason, never half an object.
    std::optional<HostState> read(std::string &why) {
        std::optional<bool> online;
        std::optional<uint64_t> timestamp;
        skipSpace();
        if (!take('{')) {
            return refuse(why, "not a JSON object");
        }
        skipSpace();
        // An empty object skips the loop and is refused further down, with "no "online"" as the
        // reason.
        if (!take('}')) {
            for (;;) {
                std::string name;
                if (!readString(name)) {
                    return refuse(why, "expected a member's name in quotes");
                }
                skipSpace();
                if (!take(':')) {
                    return refuse(why, "expected ':' after \"" + name + "\"");
                }
                skipSpace();
                if (name == "online") {
                    // This asks whether the member was seen before, not whether it was true: after
                    // "online" : false the optional holds a value too, so a second "online" is
                    // refused either way.
                    if (online) {
                        return refuse(why, "\"online\" given twice");
                    }
                    online = readBoolean();
                    if (!online) {
                        return refuse(why, "\"online\" is not true or false");
                    }
                } else if (name == "timestamp") {
                    if (timestamp) {
                        return refuse(why, "\"timestamp\" given twice");
                    }
                    timestamp = readMilliseconds();
                    if (!timestamp) {
                        return refuse(why, "\"timestamp\" is not a whole number of "
                                           "milliseconds");
                    }
                } else if (!skipPlainValue()) {
                    // A nested object or array ends here as well, since skipPlainValue() knows no
                    // value that starts with '{' or '['.
                    return refuse(why, "\"" + name + "\" has no plain value");
                }
                skipSpace();
                if (take('}')) {
                    break;
                }
                if (!take(',')) {
                    return refuse(why, "expected ',' or '}'");
                }
                // After a comma the loop must find another name, so a trailing comma, as in
                // {"online":true,}, is refused at the next readString().
                skipSpace();
            }
        }
        skipSpace();
        if (at_ != text_.size()) {
            return refuse(why, "more after the object");
        }
        if (!online || !timestamp) {
            // Again the presence of "online" is tested, not its value: {"online":false} is refused
            // for its missing "timestamp".
            return refuse(why, online ? "no \"timestamp\"" : "no \"online\"");
        }
        return HostState{*online, *timestamp};
    }

private:
    static std::optional<HostState> refuse(std::string &why, std::string text) {
        why = std::move(text);
        return std::nullopt;
    }

    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Matches a prefix and does not look at what follows the word. For "online" : truely it takes
    // "true", and read() then refuses the rest because neither ',' nor '}' comes next. The
    // substr() cannot throw, as at_ never goes past the end of the text.
    bool takeWord(std::string_view word) {
        if (text_.substr(at_).starts_with(word)) {
            at_ += word.size();
            return true;
        }
        return false;
    }
    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool isDigit() const {
        return at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0;
    }

    // A string; its escapes are kept as written, which is enough to compare plain names.
    bool readString(std::string &value) {
        if (!take('"')) {
            return false;
        }
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            // JSON wants control characters escaped inside a string, so a raw newline or tab makes
            // it malformed.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            value += c;
            // The character after a backslash is copied without being judged, so that an escaped
            // quote does not end the string. Text that stops right after the backslash is an
            // unfinished string.
            if (c == '\\') {
                if (at_ == text_.size()) {
                    return false;
                }
                value += text_[at_++];
            }
        }
        return false;
    }

    // None means that neither word stood here, which the caller must keep apart from a false that
    // was read.
    std::optional<bool> readBoolean() {
        if (takeWord("true")) {
            return true;
        }
        if (takeWord("false")) {
            return false;
        }
        return std::nullopt;
    }

    // Digits alone, no sign, fraction or exponent, and no leading zero but 0 itself.
    std::optional<uint64_t> readMilliseconds() {
        // So "0" is read as 0, while "05" is refused at its first digit.
        if (!isDigit() || (text_[at_] == '0' && at_ + 1 < text_.size() &&
                           std::isdigit(static_cast<unsigned char>(text_[at_ + 1])) != 0)) {
            return std::nullopt;
        }
        uint64_t value = 0;
        while (isDigit()) {
            const auto digit = static_cast<uint64_t>(text_[at_] - '0');
            // Tests before multiplying, since an unsigned overflow would wrap silently to a small
            // time. With value 1844674407370955161, a next digit 5 gives exactly the largest
            // uint64_t and passes; with 6 the bound drops to 1844674407370955160 and the number is
            // refused.
            if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
                return std::nullopt;
            }
            value = value * 10 + digit;
            ++at_;
        }
        // Without this, 12.5 would be read as 12 and the error would be about a missing comma
        // instead of the timestamp.
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
            return std::nullopt;
        }
        return value;
    }

    // A number in JSON's form, for a member that is not read.
    bool skipNumber() {
        take('-');
        if (!isDigit()) {
            return false;
        }
        while (isDigit()) {
            ++at_;
        }
        if (take('.')) {
            if (!isDigit()) {
                return false;
            }
            while (isDigit()) {
                ++at_;
            }
        }
        // The exponent may have one sign: '-' is tried when there was no '+', so "1e+-5" fails at
        // the digit test.
        if (take('e') || take('E')) {
            if (!take('+')) {
                take('-');
            }
            if (!isDigit()) {
                return false;
            }
            while (isDigit()) {
                ++at_;
            }
        }
        return true;
    }

    // On failure at_ may already have moved, for example past a lone '-'. That does no harm
    // because read() gives up at once.
    bool skipPlainValue() {
        std::string ignored;
        if (at_ < text_.size() && text_[at_] == '"') {
            return readString(ignored);
        }
        return takeWord("true") || takeWord("false") || takeWord("null") || skipNumber();
    }

    std::string_view text_;
    size_t at_ = 0;
};

} // namespace

std::optional<HostState> parseHostState(std::string_view payload, std::string &why) {
    return StateReader(payload).read(why);
}

// The stored time and the online flag change together, and for a Taken verdict alone; a malformed
// or stale payload leaves both as they were and sets why_.
PrimaryHostState::Verdict PrimaryHostState::take(std::string_view payload) {
    why_.clear();
    const std::optional<HostState> state = parseHostState(payload, why_);
    if (!state) {
        return Verdict::Malformed;
    }
    // An equal timestamp is taken, not stale. After a reconnection the broker sends the same
    // retained STATE again, and since forgetOnline() cleared the flag but kept the time, refusing
    // it would leave the host offline for good. With 1000 as the last time, 999 is stale and 1000
    // is taken.
    if (lastTimestamp_ && state->timestamp < *lastTimestamp_) {
        why_ = "timestamp " + std::to_string(state->timestamp) + " is older than " +
               std::to_string(*lastTimestamp_);
        return Verdict::Stale;
    }
    lastTimestamp_ = state->timestamp;
    online_ = state->online;
    return Verdict::Taken;
}

} // namespace sparkplug
