// SPDX-License-Identifier: MIT
#include "SparkplugCommandLine.h"

#include "FileDescriptor.h"
#include "PrivateFile.h"

#include <CommonOptions.h>
#include <ReadCommandLine.h>
#include <UsageError.h>
#include <ValueWords.h>

#include <mosquitto.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace sparkplug {

namespace {

// The adjacent literals join into one string with nothing between them, so each piece but the last
// has to end in its own space.
constexpr const char *kDescription =
    "Publish every board of the device library libolvane.so.1 on an MQTT broker as a "
    "Sparkplug B 3.0 edge node: one device per present board, board0 to board7 by device "
    "index, each with its 48 line levels, its ports' held directions and latches, its tristate "
    "and its identity; changes are published by exception, at most once a period per board, "
    "and commands (NCMD, DCMD) drive lines and configure boards. The NDEATH is the MQTT will, "
    "and bdSeq is kept across restarts in the user's state directory. It calls nothing but "
    "the five functions of OLVANE.h, so it serves the simulated bench and any library of the "
    "same ABI, and it never configures a board just by starting. Remote slots of the bench "
    "are not served. One log line on standard error for each connection made, lost or "
    "refused, and for each change of the primary host.";

// MQTT's keep alive is a 16-bit count of seconds; libmosquitto takes no less than 5.
constexpr uint64_t kMinKeepalive = 5;
constexpr uint64_t kMaxKeepalive = 65535;
// Both in seconds. The lower bound also keeps the period from becoming zero nanoseconds, which as
// a timer's first expiry would disarm it: 0.0001 s is 100000 ns. The error text in judgeTimes()
// and the help of --period spell out the same two numbers, so change them together.
constexpr double kMinPeriod = 0.0001;
constexpr double kMaxPeriod = 1;
// Far below MQTT's 65535 bytes of a topic, and more than any lab names a rig.
constexpr size_t kMaxIdBytes = 1024;

// The words of the options, before they are judged.
struct OptionWords {
    // The initial values here are the defaults. They are kept as text so that they pass through
    // the same judging as what a user types.
    std::string broker = "mqtt://localhost";
    // An optional tells an option that was not given from one given as an empty string, and the
    // judging below treats the two differently.
    std::optional<std::string> ca;
    std::optional<std::string> cert;
    std::optional<std::string> key;
    std::optional<std::string> username;
    std::optional<std::string> passwordFile;
    // Required, yet optional here: judge() reports its absence itself, after the version flag has
    // been dealt with.
    std::optional<std::string> group;
    std::optional<std::string> node;
    std::optional<std::string> primaryHost;
    bool readOnly = false;
    std::optional<std::string> bench;
    std::string keepalive = "30";
    std::string period = "0.001";
    bool tristateOnHostLoss = false;
    bool version = false;
};

// Each option is bound to its field by reference and filled in when the command line is parsed, so
// words must outlive the parsing. Nothing is judged here; the ranges and defaults in these texts
// are prose, and have to be kept in step with OptionWords and the judge functions.
void addOptions(CLI::App &program, OptionWords &words) {
    program
        .add_option("--broker", words.broker,
                    "the broker: mqtt://HOST[:PORT] (port 1883 unless given) or "
                    "mqtts://HOST[:PORT] for TLS 1.2 or later (port 8883), with the server's "
                    "certificate and host name verified; an IPv6 address in brackets, as "
                    "mqtt://[::1]; default mqtt://localhost. MQTT 3.1.1")
        ->type_name("URL");
    program
        .add_option("--ca", words.ca,
                    "with mqtts://: verify the server's certificate against the certificates "
                    "in FILE (PEM) instead of the system's store")
        ->type_name("FILE");
    program
        .add_option("--cert", words.cert,
                    "with mqtts://: present the client certificate in FILE (PEM); needs --key")
        ->type_name("FILE");
    program
        .add_option("--key", words.key,
                    "the private key of --cert (PEM, not encrypted); refused when its group or "
                    "others can read it")
        ->type_name("FILE");
    program.add_option("--username", words.username, "log in to the broker as NAME")
        ->type_name("NAME");
    program
        .add_option("--password-file", words.passwordFile,
                    "with --username: the password is the content of FILE, less one trailing "
                    "newline, read once at start (never on the command line, where every user "
                    "sees it); refused when its group or others can read it")
        ->type_name("FILE");
    program
        .add_option("--group", words.group,
                    "the Sparkplug group id of the node (required); an id holds no '+', '#' "
                    "or '/'")
        ->type_name("ID");
    program.add_option("--node", words.node, "the edge node id (default: the host name)")
        ->type_name("ID");
    program
        .add_option("--primary-host", words.primaryHost,
                    "publish births only while the host application ID says it is online "
                    "(spBv1.0/STATE/ID); when it goes offline, publish NDEATH, disconnect and "
                    "connect again with the next bdSeq")
        ->type_name("ID");
    program.add_flag("--read-only", words.readOnly,
                     "refuse every command (NCMD and DCMD): no device call is made for one");
    cli::addServedBenchOption(program, words.bench);
    program
        .add_option("--keepalive", words.keepalive,
                    "the MQTT keep alive (default 30, from 5 to 65535): a broker that answers "
                    "nothing for twice as long is taken as gone, and a connection not accepted "
                    "within it is given up")
        ->type_name("SECONDS");
    program
        .add_option("--period", words.period,
                    "read every present board each SECONDS (default 0.001, from 0.0001 to 1): "
                    "at most one DDATA per board per period")
        ->type_name("SECONDS");
    program.add_flag("--tristate-on-host-loss", words.tristateOnHostLoss,
                     "with --primary-host: when the primary host goes offline, tristate every "
                     "board that this node has configured or written (one DIO_Configure each) "
                     "before the NDEATH");
    cli::addVersionFlag(program, words.version);
}

// Plain text for the help, derived from nothing: when an exit status, an environment variable or
// the state directory changes, it has to be changed here by hand.
void addSections(cli::HelpFormatter &help) {
    help.addSection(
        "Exit status",
        {{"0", "stopped by SIGINT or SIGTERM, after its NDEATH was published and it "
               "disconnected (or the broker was not reached)"},
         {"1", "no state directory (neither XDG_STATE_HOME nor HOME is an absolute path), or "
               "the system refused what the node needs: a timer, a thread, the MQTT library's "
               "setup"},
         {"2", "bad usage, or a password or key file that is unsafe or cannot be read; one "
               "line names what is wrong, and nothing was started"}});
    help.addSection(
        "Environment",
        {{"OLVANE_BENCH", "with the simulated library: the bench file to use (--bench sets it)"},
         {"XDG_STATE_HOME", "the state directory's parent (default ~/.local/state)"},
         {"LD_LIBRARY_PATH", "a directory with another libolvane.so.1 to use instead"}});
    help.addSection(
        "Files", {{"$XDG_STATE_HOME/marrowgate-sparkplug/",
                   "the last bdSeq of each group and node id, one file each, so that a will from "
                   "before a restart cannot end the new session"}});
    help.addSection(
        "Examples",
        {{"marrowgate-sparkplug --group lab", ""},
         {"marrowgate-sparkplug --broker mqtts://broker.lab --ca lab-ca.pem --username rig7 "
          "--password-file ~/.config/rig7.password --group lab --node rig7 --primary-host scada "
          "--tristate-on-host-loss",
          ""}});
    help.addSection("See also", {{"marrowgate-modbus(1), olvanectl(1), mosquitto_sub(1)", ""}});
}

// A Sparkplug id is one level of a topic: no wildcard, no level separator, not empty.
std::string judgeId(const char *option, const std::string &id) {
    if (id.empty()) {
        throw cli::UsageError(std::string("bad ") + option + " '': an id is not empty");
    }
    // An id such as "lab/7" would make two topic levels out of one and shift everything after it.
    // The characters are tried in this order, so "a/b+c" is refused for its '+'.
    for (const char c : {'+', '#', '/'}) {
        if (id.find(c) != std::string::npos) {
            throw cli::UsageError(std::string("bad ") + option + " '" + id + "': an id holds no '" +
                                  c + "' (it is one level of an MQTT topic)");
        }
    }
    // As libmosquitto will judge the topics and the client id that the id goes into.
    if (id.size() > kMaxIdBytes ||
        mosquitto_validate_utf8(id.c_str(), static_cast<int>(id.size())) != MOSQ_ERR_SUCCESS) {
        // Length and encoding share this message. The length is tested first, which also keeps the
        // cast to int in range. It counts bytes, not characters: 400 characters of three bytes
        // each are 1200 bytes and too long.
        throw cli::UsageError(std::string("bad ") + option + " '" + id +
                              "': an id is UTF-8 text without control characters, of at most "
                              "1024 bytes");
    }
    return id;
}

// The host name is judged only when --node is absent, so a machine with an unusable name can still
// run with an explicit id.
std::string judgeNodeId(const OptionWords &words, const std::string &hostName) {
    if (words.node) {
        return judgeId("--node", *words.node);
    }
    // judgeId() would complain about a --node that the user never typed, so its error is replaced
    // by one that names the host name and says what to do. An empty name, which localHostName()
    // returns on failure, ends here too.
    try {
        return judgeId("--node", hostName);
    } catch (const cli::UsageError &) {
        throw cli::UsageError("the host name '" + hostName +
                              "' cannot be the node id (an id is not empty and holds no '+', "
                              "'#' or '/'): give --node");
    }
}

// Opens the file just to find out at start whether it can be read, and closes it on return; the
// contents are not looked at. The permission bits are not judged, since a certificate, unlike a
// key, is no secret.
void checkReadable(const char *option, const std::string &path) {
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        throw cli::UsageError(std::string("cannot open ") + option + " '" + path +
                              "': " + std::strerror(errno));
    }
}

// Needs options.broker to be set already, as it reads whether the broker's URL asked for TLS.
void judgeTls(const OptionWords &words, SparkplugOptions &options) {
    const bool anyTlsFile = words.ca || words.cert || words.key;
    if (anyTlsFile && !options.broker.tls) {
        // One option is named even when several were given: the first of --ca, --cert and --key.
        throw cli::UsageError(std::string("option ") +
                              (words.ca ? "--ca" : (words.cert ? "--cert" : "--key")) +
                              " needs an mqtts:// broker");
    }
    // True when exactly one of the two was given. Past this test a certificate implies a key,
    // which is what allows *words.key to be read below without a test of its own.
    if (words.cert.has_value() != words.key.has_value()) {
        throw cli::UsageError(words.cert ? "option --cert needs --key"
                                         : "option --key needs --cert");
    }
    if (words.ca) {
        checkReadable("--ca", *words.ca);
    }
    if (words.cert) {
        checkReadable("--cert", *words.cert);
        checkPrivateFile("--key", *words.key);
    }
    // The paths are handed on, not the contents. Those that were not given stay empty, and
    // sessionSettings() copies them as they are.
    options.caFile = words.ca;
    options.certFile = words.cert;
    options.keyFile = words.key;
}

// A user name without a password is allowed. The reverse is not, as MQTT 3.1.1 has no password
// without a user name.
void judgeLogin(const OptionWords &words, SparkplugOptions &options) {
    if (words.passwordFile && !words.username) {
        throw cli::UsageError("option --password-file needs --username");
    }
    // Giving --username '' fills the optional with an empty string, so a test for presence alone
    // would let it pass.
    if (words.username && words.username->empty()) {
        throw cli::UsageError("bad --username '': a user name is not empty");
    }
    options.username = words.username;
    if (words.passwordFile) {
        // Here the content is kept, unlike for the TLS files: the password is in the options from
        // now on, and its file is not needed again.
        options.password = readPasswordFile("--password-file", *words.passwordFile);
    }
}

void judgeTimes(const OptionWords &words, SparkplugOptions &options) {
    const std::optional<uint64_t> keepalive = cli::parseUnsigned(words.keepalive);
    // No value means that the text could not be taken as a number. Both bounds are included: 5 and
    // 65535 pass, 4 and 65536 do not.
    if (!keepalive || *keepalive < kMinKeepalive || *keepalive > kMaxKeepalive) {
        throw cli::UsageError("bad --keepalive '" + words.keepalive +
                              "': expected whole seconds from 5 to 65535");
    }
    options.keepalive = std::chrono::seconds(*keepalive);
    // The upper bound goes to the parser as an argument; the lower one is tested here.
    const std::optional<double> period = cli::parsePositiveNumber(words.period, kMaxPeriod);
    if (!period || *period < kMinPeriod) {
        throw cli::UsageError("bad --period '" + words.period +
                              "': expected seconds from 0.0001 to 1");
    }
    // Rounded, not cut off: most decimal fractions have no exact double, so the product can fall
    // just short of a whole number and truncation would lose a nanosecond. The default 0.001
    // becomes 1000000 ns.
    options.period = std::chrono::nanoseconds(std::llround(*period * 1e9));
}

// Turns the words into options, or throws cli::UsageError for the first thing that is wrong. The
// options leave this function only once every check has passed, so the node never starts on
// half-judged ones.
SparkplugOptions judge(const OptionWords &words, const std::string &hostName) {
    SparkplugOptions options;
    // The ids first: they are what a user most often gets wrong, and they cost nothing to
    // judge, where the files below are opened and read.
    if (!words.group) {
        throw cli::UsageError("option --group is required");
    }
    options.group = judgeId("--group", *words.group);
    options.node = judgeNodeId(words, hostName);
    if (words.primaryHost) {
        options.primaryHost = judgeId("--primary-host", *words.primaryHost);
    }
    // Without a primary host there is no STATE to follow, so the option could never take effect;
    // refusing it is better than ignoring it silently.
    if (words.tristateOnHostLoss && !words.primaryHost) {
        throw cli::UsageError("option --tristate-on-host-loss needs --primary-host");
    }
    options.tristateOnHostLoss = words.tristateOnHostLoss;
    options.readOnly = words.readOnly;
    judgeTimes(words, options);
    cli::checkBenchPath(words.bench);
    options.benchPath = words.bench;
    // Has to come before judgeTls(), which depends on the parsed URL.
    options.broker = parseBrokerUrl(words.broker);
    judgeTls(words, options);
    // Last, so that a mistake in any other option is reported before the password is read into
    // memory.
    judgeLogin(words, options);
    return options;
}

} // namespace

// No value means that there is nothing to run, as the help or the version was printed; it is not
// an error. Bad usage leaves as cli::UsageError from judge().
std::optional<SparkplugOptions> readSparkplugCommandLine(const std::vector<std::string> &arguments,
                                                         const std::string &hostName) {
    CLI::App program(kDescription, "marrowgate-sparkplug");
    cli::HelpFormatter &help = cli::prepareProgram(program);
    OptionWords words;
    addOptions(program, words);
    // Must come before the parsing, since readCommandLine() may already show the help.
    addSections(help);
    if (!cli::readCommandLine(program, arguments)) {
        return std::nullopt; // the help was asked for, and shown
    }
    // Comes before judge(), so that --version works alone, without the required --group.
    if (words.version) {
        std::puts("marrowgate-sparkplug " MARROWGATE_VERSION);
        return std::nullopt;
    }
    return judge(words, hostName);
}

std::string localHostName() {
    // HOST_NAME_MAX is 64 on Linux; the array leaves room for its terminating NUL.
    std::array<char, 256> name{};
    // One byte less than the array is offered. POSIX does not say whether a name that had to be
    // cut ends in a NUL, and the last byte, zero from the initialisation, ends it in any case.
    if (gethostname(name.data(), name.size() - 1) != 0) {
        // A failure is not reported here: the empty name matters only if --node is missing, and
        // judgeNodeId() then refuses it with advice.
        return {};
    }
    return name.data();
}

} // namespace sparkplug
