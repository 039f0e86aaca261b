// SPDX-License-Identifier: MIT
// marrowgate-sparkplug's command line: what a good line gives, every bad line's one
// message, and the rule on secret files, judged on real files with real modes.
#include "SparkplugTesting.h"

#include <SparkplugCommandLine.h>
#include <UsageError.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sparkplug::readSparkplugCommandLine;
using sparkplug::SparkplugOptions;

// Runs readSparkplugCommandLine on whole command lines and checks which of three ends each comes
// to: filled SparkplugOptions, an empty optional once help or version is printed, or a UsageError
// with an exact message. The fixture writes its files with set modes before each test, and words()
// puts that folder's path into a line before it is read. From there read() hands back the options
// of a good line, and refusal() the message of a bad one. The host name is passed in as an
// argument, so the results do not depend on the machine's own name.
constexpr const char *kHostName = "rig7";
// Lets the tables below be written as constants although the folder's path is known only at run
// time. It is replaced in two places: by words() in the arguments, and by the loop over the bad
// lines in the expected messages.
constexpr std::string_view kFolder = "<dir>";

// A folder with the files that the command lines below name: <dir> in a word stands for it.
class CommandLineTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each TEST_F, so each test has its own set of these files
    // and may add to the folder, as the test on links does.
    CommandLineTest() {
        writeFile("password", "s3cret\n", 0600);
        // One newline more than "password" has: only the last is dropped, so the password read
        // from here is "s3cret\n".
        writeFile("two-newlines", "s3cret\n\n", 0600);
        writeFile("empty", "", 0600);
        writeFile("newline-only", "\n", 0600);
        // The length is given because a plain literal would end at the zero byte and leave just
        // "a", a password with nothing wrong in it.
        writeFile("nul", std::string("a\0b", 3), 0600);
        // This file and the next each open one half of the rule: 0640 lets the group read and not
        // others, 0604 lets others read and not the group. Either alone must be enough for a
        // refusal.
        writeFile("group-readable", "s3cret\n", 0640);
        writeFile("world-readable", "s3cret\n", 0604);
        // Certificates may be readable by anyone: this file and client.pem are taken at 0644,
        // while a key of the same mode, open.key, is refused.
        writeFile("ca.pem", "certificates\n", 0644);
        writeFile("client.pem", "certificate\n", 0644);
        writeFile("client.key", "key\n", 0600);
        writeFile("open.key", "key\n", 0644);
    }

    // Sets the mode with chmod after writing, since the umask does not apply to chmod and the file
    // ends up with exactly the mode named. The helper returns void because ASSERT_EQ needs that; a
    // failed assertion ends this function but not the constructor that called it.
    void writeFile(const std::string &name, const std::string &content, mode_t mode) {
        const std::string path = folder_.write(name, sparkplug_testing::bytesOf(content));
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }

    // Works on its own copy, so the caller's table row keeps its <dir>. In each word only the
    // first <dir> is replaced, which is enough for words that hold a single path: "<dir>/ca.pem"
    // becomes the folder's path with "/ca.pem" after it.
    std::vector<std::string> words(std::vector<std::string> line) const {
        for (std::string &word : line) {
            if (const size_t at = word.find(kFolder); at != std::string::npos) {
                word.replace(at, kFolder.size(), folder_.path());
            }
        }
        return line;
    }

    // For lines that must be good. A UsageError is not caught here, so it ends the test as a
    // failure with its message.
    SparkplugOptions read(std::vector<std::string> line) const {
        const std::optional<SparkplugOptions> options =
            readSparkplugCommandLine(words(std::move(line)), kHostName);
        if (!options) {
            // Reached when the line only showed help or a version. It throws because ASSERT macros
            // cannot be used in a function that returns a value.
            throw std::runtime_error("no options read");
        }
        return *options;
    }

    // The message of the UsageError that the line ends with, or "" if it is good.
    std::string refusal(std::vector<std::string> line) const {
        // Catches UsageError alone; an exception of another type goes on to GoogleTest and fails
        // the test. No row of the bad lines expects an empty message, so a bad line that is
        // wrongly accepted fails the comparison too.
        try {
            static_cast<void>(readSparkplugCommandLine(words(std::move(line)), kHostName));
        } catch (const cli::UsageError &error) {
            return error.what();
        }
        return "";
    }

    const std::string &folder() const { return folder_.path(); }

private:
    sparkplug_testing::ScratchFolder folder_;
};

TEST_F(CommandLineTest, AGroupAloneTakesEveryDefault) {
    const SparkplugOptions options = read({"--group", "lab"});
    // The upper edge of an id: a node of 1024 bytes is still good, and 1025 is refused among the
    // bad lines. The group shows that a space and letters outside ASCII are allowed as long as
    // they are UTF-8.
    EXPECT_EQ(
        read({"--group", "Laboratoire \u00e9t\u00e9", "--node", std::string(1024, 'n')}).group,
        "Laboratoire \u00e9t\u00e9");
    EXPECT_EQ(options.broker, (sparkplug::BrokerUrl{false, "localhost", 1883}));
    EXPECT_EQ(options.group, "lab");
    // With no --node, the host name passed to the reader becomes the node id.
    EXPECT_EQ(options.node, kHostName);
    EXPECT_FALSE(options.primaryHost);
    EXPECT_FALSE(options.username);
    EXPECT_FALSE(options.password);
    EXPECT_FALSE(options.caFile);
    EXPECT_FALSE(options.readOnly);
    EXPECT_FALSE(options.tristateOnHostLoss);
    EXPECT_EQ(options.keepalive, std::chrono::seconds(30));
    EXPECT_EQ(options.period, std::chrono::milliseconds(1));
}

TEST_F(CommandLineTest, EveryOptionIsTaken) {
    // Uses the lowest values allowed for --keepalive and --period, 5 and 0.0001. The fixture
    // writes no file named "bench", so --bench must be taken without one being there.
    const SparkplugOptions options = read({"--broker",
                                           "mqtts://[::1]",
                                           "--ca",
                                           "<dir>/ca.pem",
                                           "--cert",
                                           "<dir>/client.pem",
                                           "--key",
                                           "<dir>/client.key",
                                           "--username",
                                           "node",
                                           "--password-file",
                                           "<dir>/password",
                                           "--group",
                                           "lab",
                                           "--node",
                                           "bench.3",
                                           "--primary-host",
                                           "scada",
                                           "--read-only",
                                           "--bench",
                                           "<dir>/bench",
                                           "--keepalive",
                                           "5",
                                           "--period",
                                           "0.0001",
                                           "--tristate-on-host-loss"});
    // The brackets belong to the URL and not to the address, so the host is "::1". No port is
    // given, and mqtts brings 8883 where mqtt would bring 1883.
    EXPECT_EQ(options.broker, (sparkplug::BrokerUrl{true, "::1", 8883}));
    EXPECT_EQ(options.caFile, folder() + "/ca.pem");
    EXPECT_EQ(options.certFile, folder() + "/client.pem");
    EXPECT_EQ(options.keyFile, folder() + "/client.key");
    EXPECT_EQ(options.username, "node");
    // The file holds "s3cret\n"; its trailing newline is not part of the password.
    EXPECT_EQ(options.password, "s3cret");
    EXPECT_EQ(options.node, "bench.3");
    EXPECT_EQ(options.primaryHost, "scada");
    EXPECT_TRUE(options.readOnly);
    EXPECT_EQ(options.benchPath, folder() + "/bench");
    EXPECT_EQ(options.keepalive, std::chrono::seconds(5));
    // 0.0001 s is 100 microseconds. The comparison is exact, so a period cut to whole milliseconds
    // would come out as 0 and fail here.
    EXPECT_EQ(options.period, std::chrono::microseconds(100));
    EXPECT_TRUE(options.tristateOnHostLoss);
}

// Shown, and nothing to run: no --group is needed for either.
TEST_F(CommandLineTest, VersionAndHelpAreShownAndNothingRuns) {
    testing::internal::CaptureStdout();
    // An empty optional tells the caller to stop without an error. The output has to be fetched
    // before the next CaptureStdout, since GoogleTest allows one capture of stdout at a time.
    EXPECT_FALSE(readSparkplugCommandLine({"--version"}, kHostName));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "marrowgate-sparkplug " MARROWGATE_VERSION "\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(readSparkplugCommandLine({"--help"}, kHostName));
    const std::string help = testing::internal::GetCapturedStdout();
    for (const char *section : {"Exit status:", "Environment:", "Files:", "Examples:"}) {
        EXPECT_NE(help.find(section), std::string::npos) << section << " in\n" << help;
    }
    // The variable's name must stand in the help unexpanded, so the text is the same whatever the
    // environment holds.
    EXPECT_NE(help.find("$XDG_STATE_HOME/marrowgate-sparkplug/"), std::string::npos) << help;
}

TEST_F(CommandLineTest, OnlyOneTrailingNewlineLeavesThePassword) {
    EXPECT_EQ(
        read({"--group", "g", "--username", "u", "--password-file", "<dir>/two-newlines"}).password,
        "s3cret\n");
}

TEST_F(CommandLineTest, BrokerUrlsGiveTheirHostAndPort) {
    // The rows cover both default ports, a given port that overrides the default (443 instead of
    // 8883), the lowest and highest ports, 1 and 65535, an IPv6 zone that stays part of the host,
    // and an underscore in a host name.
    const struct {
        const char *word = nullptr;
        sparkplug::BrokerUrl url;
    } cases[] = {
        {"mqtt://broker.lab", {false, "broker.lab", 1883}},
        {"mqtt://127.0.0.1:1884", {false, "127.0.0.1", 1884}},
        {"mqtts://broker.lab", {true, "broker.lab", 8883}},
        {"mqtts://broker.lab:443", {true, "broker.lab", 443}},
        {"mqtt://[fe80::1%lo]:1", {false, "fe80::1%lo", 1}},
        {"mqtt://my_broker:65535", {false, "my_broker", 65535}},
    };
    for (const auto &good : cases) {
        EXPECT_EQ(read({"--group", "g", "--broker", good.word}).broker, good.url) << good.word;
    }
}

// Both fields may hold <dir>. The words get the folder's path from the fixture, the message from
// the test's own loop.
struct BadLine {
    std::vector<std::string> words;
    std::string message; // the whole message; <dir> stands for the test's folder
};

TEST_F(CommandLineTest, EveryBadLineIsRefusedWithItsOneMessage) {
    const std::string readable = " can be read by its group or others (mode ";
    // This name hides the function chmod for the rest of the test; files are given their modes in
    // writeFile instead.
    const std::string chmod = "): make it readable by its owner alone (chmod 600)";
    // Limits are tried just outside the range: ports 0 and 65536, keepalives 4 and 65536, periods
    // 0.00009 and 1.001. The bytes C0 AF are an overlong form of '/', which is not valid UTF-8, so
    // the message is the one on text and not the one on '/'.
    const BadLine cases[] = {
        {{}, "option --group is required"},
        {{"--group", ""}, "bad --group '': an id is not empty"},
        {{"--group", "a+b"},
         "bad --group 'a+b': an id holds no '+' (it is one level of an MQTT "
         "topic)"},
        {{"--group", "lab", "--node", "#"},
         "bad --node '#': an id holds no '#' (it is one level of an MQTT topic)"},
        {{"--group", "lab", "--node", "rig/7"},
         "bad --node 'rig/7': an id holds no '/' (it is one level of an MQTT topic)"},
        {{"--group", "lab", "--node", ""}, "bad --node '': an id is not empty"},
        {{"--group", "lab\xff"},
         "bad --group 'lab\xff': an id is UTF-8 text without control "
         "characters, of at most 1024 bytes"},
        {{"--group", "lab", "--node", "rig\t7"},
         "bad --node 'rig\t7': an id is UTF-8 text without control characters, of at most 1024 "
         "bytes"},
        {{"--group", "lab", "--node", "\xc0\xaf"},
         "bad --node '\xc0\xaf': an id is UTF-8 text without control characters, of at most 1024 "
         "bytes"},
        {{"--group", std::string(1025, 'g')},
         "bad --group '" + std::string(1025, 'g') +
             "': an id is UTF-8 text without control characters, of at most 1024 bytes"},
        {{"--group", "lab", "--primary-host", "sca+da"},
         "bad --primary-host 'sca+da': an id holds no '+' (it is one level of an MQTT topic)"},
        {{"--group", "lab", "--tristate-on-host-loss"},
         "option --tristate-on-host-loss needs --primary-host"},
        {{"--group", "lab", "--broker", "tcp://broker"},
         "bad --broker 'tcp://broker': expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        {{"--group", "lab", "--broker", "broker:1883"},
         "bad --broker 'broker:1883': expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        {{"--group", "lab", "--broker", "mqtt://"},
         "bad --broker 'mqtt://': no host; expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        {{"--group", "lab", "--broker", "mqtt://:1883"},
         "bad --broker 'mqtt://:1883': no host; expected mqtt://HOST[:PORT] or "
         "mqtts://HOST[:PORT]"},
        {{"--group", "lab", "--broker", "mqtt://broker:0"},
         "bad --broker 'mqtt://broker:0': bad port '0': expected 1 to 65535"},
        {{"--group", "lab", "--broker", "mqtt://broker:65536"},
         "bad --broker 'mqtt://broker:65536': bad port '65536': expected 1 to 65535"},
        {{"--group", "lab", "--broker", "mqtt://broker:"},
         "bad --broker 'mqtt://broker:': bad port '': expected 1 to 65535"},
        {{"--group", "lab", "--broker", "mqtt://broker:+1"},
         "bad --broker 'mqtt://broker:+1': bad port '+1': expected 1 to 65535"},
        {{"--group", "lab", "--broker", "mqtt://broker/x"},
         "bad --broker 'mqtt://broker/x': nothing may follow the port; expected "
         "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        {{"--group", "lab", "--broker", "mqtt://user:pw@broker"},
         "bad --broker 'mqtt://user:pw@broker': no user name or password in the URL: give "
         "--username and --password-file"},
        {{"--group", "lab", "--broker", "mqtt://::1"},
         "bad --broker 'mqtt://::1': an IPv6 address goes in brackets, as in mqtt://[::1]:1883"},
        {{"--group", "lab", "--broker", "mqtt://[::1"},
         "bad --broker 'mqtt://[::1': no ']' after the IPv6 address"},
        {{"--group", "lab", "--broker", "mqtt://[broker]"},
         "bad --broker 'mqtt://[broker]': expected an IPv6 address in the brackets, as in "
         "mqtt://[::1]:1883"},
        {{"--group", "lab", "--broker", "mqtt://[::1]1883"},
         "bad --broker 'mqtt://[::1]1883': expected ':PORT' after the IPv6 address"},
        {{"--group", "lab", "--broker", "mqtt://bro ker"},
         "bad --broker 'mqtt://bro ker': the host 'bro ker' is neither a host name nor an "
         "address"},
        {{"--group", "lab", "--ca", "<dir>/ca.pem"}, "option --ca needs an mqtts:// broker"},
        {{"--group", "lab", "--broker", "mqtts://b", "--cert", "<dir>/client.pem"},
         "option --cert needs --key"},
        {{"--group", "lab", "--broker", "mqtts://b", "--key", "<dir>/client.key"},
         "option --key needs --cert"},
        {{"--group", "lab", "--broker", "mqtts://b", "--ca", "<dir>/none.pem"},
         "cannot open --ca '<dir>/none.pem': No such file or directory"},
        {{"--group", "lab", "--broker", "mqtts://b", "--cert", "<dir>/client.pem", "--key",
          "<dir>/open.key"},
         "--key '<dir>/open.key'" + readable + "0644" + chmod},
        {{"--group", "lab", "--broker", "mqtts://b", "--cert", "<dir>/client.pem", "--key",
          "<dir>"},
         "--key '<dir>' is not a regular file"},
        {{"--group", "lab", "--password-file", "<dir>/password"},
         "option --password-file needs --username"},
        {{"--group", "lab", "--username", ""}, "bad --username '': a user name is not empty"},
        {{"--group", "lab", "--username", "u", "--password-file", "<dir>/group-readable"},
         "--password-file '<dir>/group-readable'" + readable + "0640" + chmod},
        {{"--group", "lab", "--username", "u", "--password-file", "<dir>/world-readable"},
         "--password-file '<dir>/world-readable'" + readable + "0604" + chmod},
        {{"--group", "lab", "--username", "u", "--password-file", "<dir>/missing"},
         "cannot open --password-file '<dir>/missing': No such file or directory"},
        {{"--group", "lab", "--username", "u", "--password-file", "<dir>/empty"},
         "--password-file '<dir>/empty' holds no password"},
        {{"--group", "lab", "--username", "u", "--password-file", "<dir>/newline-only"},
         "--password-file '<dir>/newline-only' holds no password"},
        {{"--group", "lab", "--username", "u", "--password-file", "<dir>/nul"},
         "--password-file '<dir>/nul' holds a NUL byte"},
        {{"--group", "lab", "--password", "s3cret"},
         "The following arguments were not expected: --password s3cret"},
        {{"--group", "lab", "--keepalive", "4"},
         "bad --keepalive '4': expected whole seconds from 5 to 65535"},
        {{"--group", "lab", "--keepalive", "65536"},
         "bad --keepalive '65536': expected whole seconds from 5 to 65535"},
        {{"--group", "lab", "--keepalive", "1.5"},
         "bad --keepalive '1.5': expected whole seconds from 5 to 65535"},
        {{"--group", "lab", "--period", "0.00009"},
         "bad --period '0.00009': expected seconds from 0.0001 to 1"},
        {{"--group", "lab", "--period", "1.001"},
         "bad --period '1.001': expected seconds from 0.0001 to 1"},
        {{"--group", "lab", "--period", "0"},
         "bad --period '0': expected seconds from 0.0001 to 1"},
        {{"--group", "lab", "--period", "nan"},
         "bad --period 'nan': expected seconds from 0.0001 to 1"},
        {{"--group", "lab", "--bench", ""}, "option --bench needs a path"},
    };
    for (const BadLine &bad : cases) {
        std::string expected = bad.message;
        // Replaces each <dir> in the message. The search goes on behind the inserted path, so the
        // path itself is never searched and the loop must end. With a folder "/tmp/x" and a
        // placeholder at 7, the next search starts at 13.
        for (size_t at = expected.find(kFolder); at != std::string::npos;
             at = expected.find(kFolder, at + folder().size())) {
            expected.replace(at, kFolder.size(), folder());
        }
        // Text for a failure report only. The quotes make empty words visible: the row with an
        // empty group prints as '--group' ''.
        std::string line;
        for (const std::string &word : bad.words) {
            line += " '" + word + "'";
        }
        EXPECT_EQ(refusal(bad.words), expected) << "for" << line;
    }
}

// Calls the reader directly because read() and refusal() always pass kHostName.
TEST_F(CommandLineTest, AHostNameThatCannotBeAnIdIsRefusedUnlessNodeIsGiven) {
    for (const std::string hostName : {"rig/7", "rig+7", "rig#7", ""}) {
        try {
            static_cast<void>(readSparkplugCommandLine({"--group", "lab"}, hostName));
            // Without this, a host name that was wrongly accepted would throw nothing and the loop
            // would go on as if all were well.
            ADD_FAILURE() << "host name '" << hostName << "' was taken";
        } catch (const cli::UsageError &error) {
            EXPECT_EQ(std::string(error.what()),
                      "the host name '" + hostName +
                          "' cannot be the node id (an id is not empty and holds no '+', '#' "
                          "or '/'): give --node");
        }
        // The same host name again, now with --node: it is not needed as an id, so it must not be
        // judged, not even when it is empty.
        const std::optional<SparkplugOptions> options =
            readSparkplugCommandLine({"--group", "lab", "--node", "rig7"}, hostName);
        ASSERT_TRUE(options);
        EXPECT_EQ(options->node, "rig7");
    }
}

// The check is on the file opened, not on its name: a link to an open file is refused too,
// and a file of mode 0600 behind a link that anyone may read is taken.
TEST_F(CommandLineTest, ThePermissionRuleJudgesTheFileBehindALink) {
    ASSERT_EQ(symlink((folder() + "/world-readable").c_str(), (folder() + "/open-link").c_str()),
              0);
    ASSERT_EQ(symlink((folder() + "/password").c_str(), (folder() + "/private-link").c_str()), 0);
    // The message names the link, as the user typed it, but shows 0604, the mode of the file
    // behind it.
    EXPECT_EQ(refusal({"--group", "g", "--username", "u", "--password-file", "<dir>/open-link"}),
              "--password-file '" + folder() +
                  "/open-link' can be read by its group or others (mode 0604): make it readable "
                  "by its owner alone (chmod 600)");
    EXPECT_EQ(
        read({"--group", "g", "--username", "u", "--password-file", "<dir>/private-link"}).password,
        "s3cret");
}

} // namespace
