// SPDX-License-Identifier: MIT
// The numbers of Modbus TCP that the gateway speaks. libmodbus's modbus.h names the
// function codes, exception codes and limits; what it lacks (function code 43 and its MEI
// type, the MBAP header's layout) is named here, once. The map of a board lives in
// OLVANE_MODBUS.h.
#pragma once

#include <modbus.h>

#include <cstddef>
#include <cstdint>

namespace gateway {

// The MBAP header: transaction id, protocol id and length (two bytes each, big-endian),
// then the unit id. The length counts the unit id and the PDU that follows it.
inline constexpr std::size_t kMbapLengthFieldEnd = 6;
inline constexpr std::size_t kMbapHeaderLength = 7;
inline constexpr std::size_t kMaxAduLength = MODBUS_MAX_ADU_LENGTH;
inline constexpr std::size_t kMaxPduLength = MODBUS_MAX_PDU_LENGTH;
// A frame carries at least a unit id and a function code, and at most a whole ADU.
inline constexpr uint16_t kMinMbapLength = 2;
inline constexpr uint16_t kMaxMbapLength = kMaxAduLength - kMbapLengthFieldEnd;
static_assert(kMbapHeaderLength + kMaxPduLength == kMaxAduLength);

// Read device identification: function code 43 with MEI type 14 (modbus.h names neither).
inline constexpr uint8_t kFunctionEncapsulatedInterface = 0x2B;
inline constexpr uint8_t kMeiReadDeviceIdentification = 0x0E;

// An exception reply carries the request's function code with this bit set.
inline constexpr uint8_t kExceptionReplyFlag = 0x80;
// A single coil is written with one of these two values, nothing else.
inline constexpr uint16_t kCoilOn = 0xFF00;
inline constexpr uint16_t kCoilOff = 0x0000;

// A request's outcome: None, or the exception code that the reply carries.
enum class ModbusException : uint8_t {
    None = 0,
    IllegalFunction = MODBUS_EXCEPTION_ILLEGAL_FUNCTION,
    IllegalDataAddress = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS,
    IllegalDataValue = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE,
    ServerDeviceFailure = MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE,
    GatewayPathUnavailable = MODBUS_EXCEPTION_GATEWAY_PATH,
    GatewayTargetFailed = MODBUS_EXCEPTION_GATEWAY_TARGET,
};

inline uint16_t readWord(const uint8_t *bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

inline void writeWord(uint8_t *bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value & 0xFF);
}

} // namespace gateway
