// SPDX-License-Identifier: MIT
// marrowgate-modbus: every board of the device library over Modbus TCP, through nothing but
// the five functions of OLVANE.h, so that it serves any library of the same ABI.
#include "GatewayCommandLine.h"
#include "GatewayServer.h"

#include <OLVANE.h>
#include <ProgramEnd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    // Remote slots of the bench are hidden from the gateway, before its first device call
    // (the library reads this once, then). A call on a remote slot waits on the network, and
    // the gateway's one thread must never wait inside its loop; and a gateway serving the
    // boards of another gateway would chain them, each hop adding its own delays and
    // failures, and two gateways that serve each other's bench would loop. Whatever the
    // caller's environment says, so that no setting can turn this off.
    setenv("OLVANE_LOCAL_ONLY", "1", 1);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // An address that cannot be listened on or a failed event loop ends it with status 1.
    return cli::runProgram("marrowgate-modbus", [&arguments] {
        const std::optional<gateway::GatewayOptions> options =
            gateway::readGatewayCommandLine(arguments);
        if (!options) {
            return cli::ExitStatus::Done; // the help or the version, shown
        }
        // Before any device call: the library reads OLVANE_BENCH at each call.
        if (options->benchPath) {
            setenv("OLVANE_BENCH", options->benchPath->c_str(), 1);
        }
        // The library opens the bench at its first call: made here, before the gateway
        // listens, so that no client's first request waits on it (a remote client gives
        // each call 50 ms, which a busy machine's first opening could take).
        static_cast<void>(GetDevices());
        gateway::GatewayServer server(options->server);
        server.run();
        return cli::ExitStatus::Done;
    });
}
