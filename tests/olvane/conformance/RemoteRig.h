// SPDX-License-Identifier: MIT
// Remote boards as a rig: the boards live on a bench of the rig's own (the server's bench),
// which a marrowgate-modbus child process serves on a free loopback port; the bench that
// OLVANE_BENCH names for the test (the client's bench) holds, in each slot the rig plugged,
// a remote board at the gateway's unit for the server bench's same slot. The five functions
// called by the test thus reach every board over Modbus TCP.
#pragma once

#include "BenchFixture.h"
#include "Rig.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace conformance {

// marrowgate-modbus serving one bench, as a child process that ends with the object.
class GatewayProcess {
public:
    GatewayProcess(const std::string &benchPath, const std::string &logDirectory);
    ~GatewayProcess();
    GatewayProcess(const GatewayProcess &) = delete;
    GatewayProcess &operator=(const GatewayProcess &) = delete;

    // The port that the kernel gave it, as its start-up line names it.
    uint16_t port() const { return port_; }

private:
    std::string log() const;
    void warmUp() const;
    void stop();

    pid_t pid_ = -1;
    std::string logPath_;
    uint16_t port_ = 0;
};

class RemoteRig final : public Rig {
public:
    RemoteRig();

    void plug(std::size_t slot, uint32_t productId, const std::string &name) override;
    void unplug(std::size_t slot) override;
    void driveInputs(std::size_t slot, const PortBytes &inputs) override;
    // The server bench's board, present as the client's slot says.
    SlotView observe(std::size_t slot) const override;
    // The client bench's slots (with their statistics and change logs) and GetDevices
    // counter. The server bench's statistics are left out: the gateway's own calls change
    // them whenever it serves one of ours.
    std::string fingerprint() const override;

private:
    void plugRemote(std::size_t slot);

    // Declared in this order so that OLVANE_BENCH names the client bench while the rig
    // lives: each fixture points it at itself and restores the previous value at its end.
    BenchFixture serverBench_;
    BenchFixture clientBench_;
    GatewayProcess gateway_;
};

} // namespace conformance
