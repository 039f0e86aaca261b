// SPDX-License-Identifier: MIT
#include "GatewayCommandLine.h"

#include <CommonOptions.h>
#include <OLVANE_MODBUS.h>
#include <ReadCommandLine.h>
#include <UsageError.h>
#include <ValueWords.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace gateway {

namespace {

// Turns the command-line words of the Modbus gateway into the settings its server starts with, or
// shows help or the version and returns nothing. The work has two stages that share one
// OptionWords: CLI11 first fills it with raw text, then judge parses and range-checks that text. A
// bad value leaves judge as cli::UsageError before any settings are returned. Options and help
// sections have to be in place before the words are read, because reading may itself print the
// help.
constexpr const char *kDescription =
    "Serve every board of the device library libolvane.so.1 over Modbus TCP, as an "
    "industrial I/O module: coils for the output latches, discrete inputs for the 48 line "
    "levels, holding registers for the port directions, tristate, output data and a "
    "communication watchdog, input registers for the port levels, the board's identity and "
    "the gateway's counters (the map is in OLVANE_MODBUS.h). Units 1 to 8 are device "
    "indices 0 to 7; units 0 and 255 are device index 0. It calls nothing but the five "
    "functions of OLVANE.h, so it serves the simulated bench and any library of the same "
    "ABI. One log line on standard error for each connection opened, closed or refused and "
    "for each watchdog trip.";

// The --max-clients help and the error message in judge spell this limit out as text, so a new
// value has to be written in all three places.
constexpr uint64_t kMaxClients = 65535;
// A year, as for marrowgate-dio monitor --for.
constexpr double kMaxIdleSeconds = 31536000;

// The words of the options, before they are judged.
struct OptionWords {
    // The defaults are kept as text so that they take the same path through judge as words the
    // user typed. The help texts repeat them by hand.
    std::string listen = "127.0.0.1:" + std::to_string(OLVANE_MODBUS_DEFAULT_PORT);
    std::vector<std::string> allow;
    std::vector<std::string> allowRead;
    bool readOnly = false;
    std::string maxClients = "32";
    std::string idleTimeout = "60";
    std::optional<std::string> bench;
    bool version = false;
};

// CLI11 keeps references to the members of words and writes to them while parsing, so words has to
// stay alive and in place until the command line has been read.
void addOptions(CLI::App &program, OptionWords &words) {
    // With port 0 the server asks the socket for its address after binding, which is how the log
    // line can name the port that the kernel picked.
    program
        .add_option("--listen", words.listen,
                    "the address and TCP port to listen on (default 127.0.0.1:1502); an IPv6 "
                    "address in brackets, as [::1]:1502; a host name, as localhost:1502, is "
                    "resolved once at start and its first address is bound; port 0 for a "
                    "free port that the kernel picks; the log line \"listening on\" names "
                    "the address and port bound")
        ->type_name("ADDR:PORT");
    // TakeAll keeps the value of every repeated flag, and allow_extra_args(false) ends each flag
    // after one value. So --allow A --allow B gives two blocks, while in --allow A B the word B is
    // not taken as a second block.
    program
        .add_option("--allow", words.allow,
                    "admit clients from this block of addresses (a.b.c.d/n, an IPv6 block, or "
                    "one address); repeatable. With --allow or --allow-read given, a client "
                    "in neither list is closed at once, unread")
        ->type_name("CIDR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    program
        .add_option("--allow-read", words.allowRead,
                    "admit clients from this block to read only: every write gets exception "
                    "0x01 (illegal function); repeatable")
        ->type_name("CIDR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    // The allow lists still decide who is admitted; the server then lowers the access of an
    // admitted client to read-only, even for one that --allow names.
    program.add_flag("--read-only", words.readOnly,
                     "every client may read only: every write gets exception 0x01, and no "
                     "device call is made for it");
    // This text describes GatewayServer::placeFor, and its "last second" is kBusyWindow there, so
    // a change to either belongs in both.
    program
        .add_option("--max-clients", words.maxClients,
                    "at most N connections at once (default 32, at most 65535). At the limit, "
                    "a new client that may write takes the place of the read-only "
                    "connection idle longest, busy or not, or, if there is none, of the "
                    "connection idle longest among those that sent no request within the "
                    "last second. A read-only client takes the place of the read-only "
                    "connection idle longest among those that sent no request within the "
                    "last second, and never that of a client that may write. A new "
                    "connection that finds no place is closed")
        ->type_name("N");
    // Silence is counted from the last bytes received, not from the last complete request, so part
    // of a frame also restarts it.
    program
        .add_option("--idle-timeout", words.idleTimeout,
                    "close a connection that sent nothing for SECONDS (default 60; fractions "
                    "allowed)")
        ->type_name("SECONDS");
    cli::addServedBenchOption(program, words.bench);
    cli::addVersionFlag(program, words.version);
}

void addSections(cli::HelpFormatter &help) {
    // The last sentence rests on GatewayServer::run checking the watchdogs before it serves the
    // requests of a turn.
    help.addSection(
        "Watchdog",
        {{"holding register 8",
          "the watchdog's timeout in milliseconds (0 off, else 100 to 60000). The watchdog "
          "guards the client that drives the outputs, not every reader: a "
          "board whose holding register 8 is not 0 is put in its safe state (one "
          "DIO_Configure with tristate on) when no client that may write has sent a request "
          "for it for that many milliseconds. Requests from read-only clients never hold it "
          "off. A deadline that has passed trips before any later request is served, even "
          "one that arrived in time while the gateway itself was stalled"}});
    help.addSection(
        "Exit status",
        {{"0", "stopped by SIGINT or SIGTERM, every socket closed"},
         {"1", "the address cannot be listened on (the message names it), or the event loop "
               "failed"},
         {"2", "bad usage; one line names what is wrong, and nothing was started"}});
    help.addSection(
        "Environment",
        {{"OLVANE_BENCH", "with the simulated library: the bench file to use (--bench sets it)"},
         {"LD_LIBRARY_PATH", "a directory with another libolvane.so.1 to use instead"}});
    help.addSection(
        "Examples",
        {{"marrowgate-modbus", ""},
         {"marrowgate-modbus --listen 0.0.0.0:1502 --allow 10.1.0.0/16 --allow-read 10.2.0.0/16",
          ""}});
    help.addSection("See also", {{"marrowgate-dio(1), olvanectl(1), mbpoll(1)", ""}});
}

// Keeps the blocks in the order given and stops at the first bad word. An option that was not
// given yields an empty list.
std::vector<Cidr> parseCidrs(const char *option, const std::vector<std::string> &words) {
    std::vector<Cidr> blocks;
    for (const std::string &word : words) {
        const std::optional<Cidr> block = parseCidr(word);
        if (!block) {
            // The option's name is passed in so that one function serves both flags: a bad word
            // abc after --allow-read starts the message with bad --allow-read 'abc'.
            throw cli::UsageError(std::string("bad ") + option + " '" + word +
                                  "': expected an address or a CIDR block, such as "
                                  "127.0.0.1, 10.0.0.0/8 or ::1/128");
        }
        blocks.push_back(*block);
    }
    return blocks;
}

// "60" for 60 seconds, "0.5" for half a second: as the log line names it.
std::string secondsText(double seconds) {
    return cli::numberText(seconds);
}

// Values are checked in a fixed order, from --listen to --bench, and the first bad one throws, so
// a command line with several mistakes reports only one at a time.
GatewayOptions judge(const OptionWords &words) {
    GatewayOptions options;
    ServerSettings &server = options.server;
    const ListenAddress listen = resolveListenAddress(words.listen);
    if (!listen.address) {
        throw cli::UsageError("bad --listen '" + words.listen + "': " + listen.why);
    }
    server.listen = *listen.address;
    server.allowLists.full = parseCidrs("--allow", words.allow);
    server.allowLists.readOnly = parseCidrs("--allow-read", words.allowRead);
    server.readOnly = words.readOnly;

    // Zero is refused because the server would then be at its limit with no connection to replace,
    // and would turn away every client.
    const std::optional<uint64_t> clients = cli::parseUnsigned(words.maxClients);
    if (!clients || *clients == 0 || *clients > kMaxClients) {
        throw cli::UsageError("bad --max-clients '" + words.maxClients +
                              "': expected a count from 1 to 65535");
    }
    server.maxClients = *clients;

    const std::optional<double> idle = cli::parsePositiveNumber(words.idleTimeout, kMaxIdleSeconds);
    // At least a millisecond, the loop's resolution.
    if (!idle || *idle < 0.001) {
        throw cli::UsageError("bad --idle-timeout '" + words.idleTimeout +
                              "': expected seconds from 0.001 to 31536000");
    }
    // Rounds to the nearest millisecond: 0.5 gives 500 and 2.0004 gives 2000. Without the lower
    // bound above, 0.0004 would become 0 and connections would expire in the turn they were heard.
    // The upper bound gives 31536000000 ms, more than an int holds, which is why the server caps
    // its epoll timeout at INT_MAX.
    server.idleTimeout = Milliseconds(std::llround(*idle * 1000));
    // Made from the seconds as given, not from the rounded milliseconds; the server adds the unit,
    // as in "idle for 60 s".
    server.idleTimeoutText = secondsText(*idle);

    cli::checkBenchPath(words.bench);
    options.benchPath = words.bench;
    return options;
}

} // namespace

std::optional<GatewayOptions> readGatewayCommandLine(const std::vector<std::string> &arguments) {
    CLI::App program(kDescription, "marrowgate-modbus");
    cli::HelpFormatter &help = cli::prepareProgram(program);
    OptionWords words;
    addOptions(program, words);
    addSections(help);
    if (!cli::readCommandLine(program, arguments)) {
        return std::nullopt; // the help was asked for, and shown
    }
    // Tested before judge, so --version together with --max-clients 0 prints the version instead
    // of failing on the count.
    if (words.version) {
        // The two strings are joined at compile time, so MARROWGATE_VERSION has to be defined as a
        // string literal.
        std::puts("marrowgate-modbus " MARROWGATE_VERSION);
        return std::nullopt;
    }
    return judge(words);
}

} // namespace gateway
