// SPDX-License-Identifier: MIT
// marrowgate-sparkplug: every board of the device library on an MQTT broker as a Sparkplug B
// edge node, through nothing but the five functions of OLVANE.h, so that it serves any
// library of the same ABI.
#include "BdSeqStore.h"
#include "EdgeNode.h"
#include "NodeLoop.h"
#include "SparkplugCommandLine.h"

#include <ProgramEnd.h>

#include <mosquitto.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// libmosquitto's global state (OpenSSL's included), for the life of the program.
class MosquittoLibrary {
public:
    MosquittoLibrary() {
        if (mosquitto_lib_init() != MOSQ_ERR_SUCCESS) {
            throw std::runtime_error("cannot set up the MQTT library");
        }
    }
    ~MosquittoLibrary() { mosquitto_lib_cleanup(); }
    MosquittoLibrary(const MosquittoLibrary &) = delete;
    MosquittoLibrary &operator=(const MosquittoLibrary &) = delete;
    MosquittoLibrary(MosquittoLibrary &&) = delete;
    MosquittoLibrary &operator=(MosquittoLibrary &&) = delete;
};

} // namespace

int main(int argc, char **argv) {
    // Remote slots of the bench are hidden from the node, before its first device call (the
    // library reads this once, then): a call on a remote slot waits on the network, up to
    // 50 ms, and every read of the local boards would wait behind it in the one loop. A node
    // serving the boards of a gateway would also chain two programs' delays and failures.
    // Whatever the caller's environment says, so that no setting can turn this off.
    setenv("OLVANE_LOCAL_ONLY", "1", 1);
    // A broker that closes the socket while the node writes gives an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return cli::runProgram("marrowgate-sparkplug", [&arguments] {
        const std::optional<sparkplug::SparkplugOptions> options =
            sparkplug::readSparkplugCommandLine(arguments, sparkplug::localHostName());
        if (!options) {
            return cli::ExitStatus::Done; // the help or the version, shown
        }
        // Before any device call: the library reads OLVANE_BENCH at each call.
        if (options->benchPath) {
            setenv("OLVANE_BENCH", options->benchPath->c_str(), 1);
        }
        // From here a stop signal waits for the loop, which ends the session properly.
        sparkplug::blockStopSignals();
        sparkplug::BdSeqStore bdSeq(sparkplug::BdSeqStore::defaultDirectory(), options->group,
                                    options->node);
        const MosquittoLibrary library;
        sparkplug::EdgeNode node(
            {options->group, options->node, options->readOnly, MARROWGATE_VERSION});
        // Every board read once, so that the first births carry levels that were read. Only
        // reads: the node configures no board just by starting.
        node.start();
        sparkplug::NodeLoop loop(*options, node, bdSeq);
        loop.run();
        return cli::ExitStatus::Done;
    });
}
