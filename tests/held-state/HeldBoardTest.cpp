// SPDX-License-Identifier: MIT
// The held state over the stand-in device library, which logs every call and fails the
// calls the test asks it to: which parts are known (set by this process's own calls) and
// which unknown, the latches learned from reads, the configuration that the unknown parts
// give, a failed call that changes nothing, and the port whose latch a line write changed.
#include <BoardLevels.h>
#include <HeldBoard.h>

#include <StandinCalls.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using held::ConfigurationChange;
using held::HeldBoard;
using held::LatchLearning;
using held::PortBytes;
using standin::Function;

// Slot 2, so that a call made for another index shows.
constexpr int32_t kSlot = 2;
constexpr PortBytes kLevels = {0x01, 0x80, 0xA5, 0x00, 0xFF, 0x3C};

template <typename T> std::string orUnknown(const std::optional<T> &part) {
    return part ? std::to_string(static_cast<unsigned>(*part)) : "?";
}

// Everything that the held state tells, as one line to compare and to read in a failure.
std::string describe(const HeldBoard &held) {
    std::ostringstream text;
    const held::BoardConfiguration &configuration = held.configuration();
    text << "mask " << configuration.directionMask << " tristate " << configuration.tristate
         << " latches";
    for (const uint8_t latch : configuration.latches) {
        text << ' ' << unsigned{latch};
    }
    text << " | held";
    for (unsigned port = 0; port < OLVANE_PORT_COUNT; ++port) {
        text << ' ' << held.portLatchHeld(port);
    }
    text << " | known: tristate " << orUnknown(held.tristate()) << ", outputs";
    for (unsigned port = 0; port < OLVANE_PORT_COUNT; ++port) {
        text << ' ' << orUnknown(held.portIsOutput(port));
    }
    text << ", latches";
    for (unsigned port = 0; port < OLVANE_PORT_COUNT; ++port) {
        text << ' ' << orUnknown(held.latch(port));
    }
    return text.str();
}

ConfigurationChange everyPart(uint16_t mask, bool tristate, const PortBytes &latches) {
    ConfigurationChange change;
    change.directionMask = mask;
    change.tristate = tristate;
    for (unsigned port = 0; port < OLVANE_PORT_COUNT; ++port) {
        change.latches[port] = latches[port];
    }
    return change;
}

class HeldState : public ::testing::Test {
protected:
    void SetUp() override {
        standin_reset();
        standin_set_boards(1u << kSlot);
        standin::setLevels(kSlot, kLevels);
    }

    // The board configured by this process, then an empty log: A0 an output, tristate off,
    // the latches 0x11..0x66.
    void configureBoard() {
        ASSERT_EQ(held.configure(everyPart(0x01, false, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66})),
                  OLVANE_OK);
        standin_clear_calls();
    }

    HeldBoard held{kSlot};
};

TEST_F(HeldState, NothingIsKnownUntilSetAndAReadLearnsLatchesWithoutMakingThemKnown) {
    EXPECT_EQ(describe(held), "mask 0 tristate 0 latches 0 0 0 0 0 0 | held 0 0 0 0 0 0 | known: "
                              "tristate ?, outputs ? ? ? ? ? ?, latches ? ? ? ? ? ?");
    PortBytes levels{};
    ASSERT_EQ(held.readLevels(levels), OLVANE_OK);
    EXPECT_EQ(levels, kLevels);
    ASSERT_EQ(standin::calls().size(), 1u);
    EXPECT_EQ(standin::calls()[0].function, Function::DioReadAll);
    EXPECT_EQ(standin::calls()[0].deviceIndex, kSlot);
    // Held now, to be written back by a configuration, but still not known: another
    // program may have configured the board.
    EXPECT_EQ(describe(held),
              "mask 0 tristate 0 latches 1 128 165 0 255 60 | held 1 1 1 1 1 1 | known: "
              "tristate ?, outputs ? ? ? ? ? ?, latches ? ? ? ? ? ?");
    EXPECT_EQ(held.learnLatches(), OLVANE_OK);
    EXPECT_EQ(standin::calls().size(), 1u) << "learned twice";
}

struct Learning {
    const char *what = nullptr;
    LatchLearning learning = LatchLearning::FirstRead;
    PortBytes written{}; // what the DIO_Configure after the two reads writes
};

TEST_F(HeldState, LatchesNotSetAreLearnedFromTheFirstReadOrFromEveryRead) {
    // A0.0 written low before any read, the board reading kLevels, then every line high.
    const Learning cases[] = {
        {"the first read", LatchLearning::FirstRead, {0x00, 0x80, 0xA5, 0x00, 0xFF, 0x3C}},
        {"every read", LatchLearning::LastRead, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Learning &c : cases) {
        SetUp();
        HeldBoard board{kSlot, c.learning};
        ASSERT_EQ(board.writeLine(0, false).status, OLVANE_OK) << c.what;
        PortBytes levels{};
        ASSERT_EQ(board.readLevels(levels), OLVANE_OK) << c.what;
        standin::setLevels(kSlot, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        ASSERT_EQ(board.readLevels(levels), OLVANE_OK) << c.what;
        EXPECT_EQ(board.configuration().latches, c.written) << c.what;
        standin_clear_calls();
        ConfigurationChange outputs;
        outputs.directionMask = 0x3F;
        ASSERT_EQ(board.configure(outputs), OLVANE_OK) << c.what;
        ASSERT_EQ(standin::calls().size(), 1u) << c.what << ": read again before configuring";
        EXPECT_EQ(standin::calls()[0].mask, 0x3F) << c.what;
        EXPECT_EQ(standin::calls()[0].data, c.written) << c.what;
    }
}

struct FreshConfiguration {
    const char *what = nullptr;
    ConfigurationChange change;
    int reads = 0; // DIO_ReadAll before the DIO_Configure
    uint16_t mask = 0;
    int32_t tristate = 0;
    PortBytes data{};
};

ConfigurationChange portLatch(unsigned port, uint8_t latch) {
    ConfigurationChange change;
    change.latches[port] = latch;
    return change;
}

ConfigurationChange tristateOn() {
    ConfigurationChange change;
    change.tristate = true;
    return change;
}

ConfigurationChange directions(uint16_t mask) {
    ConfigurationChange change;
    change.directionMask = mask;
    return change;
}

TEST_F(HeldState, AConfigurationTakesPortsAsInputsTristateOffAndLatchesAsReadWhereUnknown) {
    const FreshConfiguration cases[] = {
        {"port B0's latch", portLatch(1, 0x42), 1, 0, 0, {0x01, 0x42, 0xA5, 0x00, 0xFF, 0x3C}},
        {"tristate on", tristateOn(), 1, 0, 1, kLevels},
        {"the directions", directions(0x21), 1, 0x21, 0, kLevels},
        {"every latch: nothing to read",
         everyPart(0x00, false, {1, 2, 3, 4, 5, 6}),
         0,
         0,
         0,
         {1, 2, 3, 4, 5, 6}},
    };
    for (const FreshConfiguration &c : cases) {
        SetUp();
        HeldBoard board{kSlot};
        ASSERT_EQ(board.configure(c.change), OLVANE_OK) << c.what;
        const std::vector<standin::Call> calls = standin::calls();
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(c.reads) + 1) << c.what;
        EXPECT_EQ(standin::countOf(Function::DioReadAll), c.reads) << c.what;
        const standin::Call &configure = calls.back();
        ASSERT_EQ(configure.function, Function::DioConfigure) << c.what;
        EXPECT_EQ(configure.deviceIndex, kSlot) << c.what;
        EXPECT_EQ(configure.mask, c.mask) << c.what;
        EXPECT_EQ(configure.tristate, c.tristate) << c.what;
        EXPECT_EQ(configure.data, c.data) << c.what;
        // All of it set by this process now.
        EXPECT_EQ(board.tristate(), c.tristate != 0) << c.what;
        for (unsigned port = 0; port < OLVANE_PORT_COUNT; ++port) {
            EXPECT_EQ(board.portIsOutput(port), ((c.mask >> port) & 1u) != 0) << c.what;
            EXPECT_EQ(board.latch(port), c.data[port]) << c.what << ", port " << port;
        }
    }
}

TEST_F(HeldState, AConfigurationKeepsWhatLineWritesSet) {
    configureBoard();
    ASSERT_EQ(held.writeLine(0, false).status, OLVANE_OK); // A0.0: 0x11 -> 0x10
    ASSERT_EQ(held.writeLine(47, true).status, OLVANE_OK); // C1.7: 0x66 -> 0xE6
    ASSERT_EQ(held.configure(directions(0x3F)), OLVANE_OK);
    EXPECT_EQ(standin::calls().back().data, (PortBytes{0x10, 0x22, 0x33, 0x44, 0x55, 0xE6}));
    EXPECT_EQ(standin::calls().back().tristate, 0);
}

struct Failure {
    const char *what = nullptr;
    // The call, the same before the failure and once the board answers again.
    uint32_t (*call)(HeldBoard &held) = nullptr;
    std::optional<Function> failing; // none: the library refuses the arguments
    uint32_t status = OLVANE_OK;
    bool configured = false; // the board configured by this process first
};

uint32_t writeB0Line0(HeldBoard &held) {
    return held.writeLine(8, true).status;
}

uint32_t writePastTheLastLine(HeldBoard &held) {
    return held.writeLine(OLVANE_LINE_COUNT, true).status;
}

uint32_t configureEveryPart(HeldBoard &held) {
    return held.configure(everyPart(0x3F, true, {9, 9, 9, 9, 9, 9}));
}

uint32_t configureTristateOn(HeldBoard &held) {
    return held.configure(tristateOn());
}

uint32_t configureAMaskTooWide(HeldBoard &held) {
    return held.configure(directions(0x40));
}

TEST_F(HeldState, AFailedCallChangesNothingThatIsHeldOrKnown) {
    const Failure cases[] = {
        {"DIO_Configure, no device", configureEveryPart, Function::DioConfigure,
         OLVANE_ERROR_NO_DEVICE, true},
        {"DIO_Configure of a fresh board, no bench", configureEveryPart, Function::DioConfigure,
         OLVANE_ERROR_NO_BENCH, false},
        {"DIO_Configure, a mask the library refuses", configureAMaskTooWide, std::nullopt,
         OLVANE_ERROR_BAD_MASK, true},
        {"DIO_ReadAll before the DIO_Configure", configureTristateOn, Function::DioReadAll,
         OLVANE_ERROR_NO_DEVICE, false},
        {"DIO_Write1, no device", writeB0Line0, Function::DioWrite1, OLVANE_ERROR_NO_DEVICE, true},
        {"DIO_Write1 of a fresh board, no bench", writeB0Line0, Function::DioWrite1,
         OLVANE_ERROR_NO_BENCH, false},
        {"DIO_Write1 of a line past the last", writePastTheLastLine, std::nullopt,
         OLVANE_ERROR_BAD_LINE, true},
    };
    for (const Failure &c : cases) {
        SetUp();
        held = HeldBoard{kSlot};
        if (c.configured) {
            configureBoard();
        }
        const std::string before = describe(held);
        if (c.failing) {
            standin::failWith(*c.failing, c.status);
        }
        EXPECT_EQ(c.call(held), c.status) << c.what;
        EXPECT_EQ(describe(held), before) << c.what;
        if (c.failing == Function::DioReadAll) {
            EXPECT_EQ(standin::countOf(Function::DioConfigure), 0) << c.what;
        }
        // Once the board answers, the same call goes through.
        standin_set_failures("");
        if (c.failing) {
            EXPECT_EQ(c.call(held), OLVANE_OK) << c.what;
            EXPECT_NE(describe(held), before) << c.what;
        }
    }
}

struct Write {
    const char *what = nullptr;
    std::vector<unsigned> lines; // written high in order; the last one's outcome is checked
    std::optional<unsigned> changedLatch;
    std::optional<uint8_t> latch; // of the last line's port, after
    bool configured = false;      // the board configured first: A0 an output, latches 0x11..0x66
};

TEST_F(HeldState, ALineWriteTellsThePortWhoseKnownLatchItChanged) {
    const std::vector<unsigned> portC0 = {16, 17, 18, 19, 20, 21, 22, 23};
    std::vector<unsigned> portC0Again = portC0;
    portC0Again.push_back(16);
    const Write cases[] = {
        {"input port B0: only its latch changes", {8}, 1, 0x23, true},
        {"output port A0", {1}, 0, 0x13, true},
        {"a line already high", {9}, std::nullopt, 0x22, true},
        {"one line of a port not configured", {19}, std::nullopt, std::nullopt, false},
        {"the last unknown line of a port", portC0, 2, 0xFF, false},
        {"a line of a port now known, already high", portC0Again, std::nullopt, 0xFF, false},
    };
    for (const Write &c : cases) {
        SetUp();
        held = HeldBoard{kSlot};
        if (c.configured) {
            configureBoard();
        }
        held::LineWrite written;
        for (const unsigned line : c.lines) {
            written = held.writeLine(line, true);
            ASSERT_EQ(written.status, OLVANE_OK) << c.what;
        }
        EXPECT_EQ(written.changedLatch, c.changedLatch) << c.what;
        const unsigned port = c.lines.back() / OLVANE_LINES_PER_PORT;
        EXPECT_EQ(held.latch(port), c.latch) << c.what;
        EXPECT_TRUE(board::lineLevel(held.configuration().latches, c.lines.back())) << c.what;
        EXPECT_EQ(standin::countOf(Function::DioWrite1), static_cast<int>(c.lines.size()))
            << c.what;
        EXPECT_EQ(standin::calls().back().deviceIndex, kSlot) << c.what;
        EXPECT_EQ(held.tristate().has_value(), c.configured) << "a write set the directions";
    }
}

} // namespace
