// SPDX-License-Identifier: MIT
// marrowgate-modbus: every board of the device library over Modbus TCP, through nothing but
// the five functions of OLVANE.h, so that it serves any library of the same ABI.
#include "GatewayCommandLine.h"
#include "GatewayServer.h"

#include <UsageError.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    try {
        const std::optional<gateway::GatewayOptions> options =
            gateway::readGatewayCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (!options) {
            return 0; // the help or the version, shown
        }
        // Before any device call: the library reads OLVANE_BENCH at each call.
        if (options->benchPath) {
            setenv("OLVANE_BENCH", options->benchPath->c_str(), 1);
        }
        gateway::GatewayServer server(options->server);
        server.run();
        return 0;
    } catch (const cli::UsageError &error) {
        std::fprintf(stderr, "marrowgate-modbus: %s\n", error.what());
        return 2;
    } catch (const std::exception &error) {
        // An address that cannot be listened on, a failed event loop, or no memory.
        std::fprintf(stderr, "marrowgate-modbus: %s\n", error.what());
        return 1;
    }
}
