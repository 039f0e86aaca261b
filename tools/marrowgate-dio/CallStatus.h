// SPDX-License-Identifier: MIT
// What a failing device call tells the user: the function, the device index and the
// status by name (OLVANE_StatusName), e.g. "DIO_ReadAll on -3: no unique device (4)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dio {

// A status as the messages show it, by name and number: "no unique device (4)".
std::string statusText(uint32_t status);

// "DIO_ReadAll on -3: no unique device (4)".
std::string failureMessage(std::string_view function, int32_t deviceIndex, uint32_t status);

// Throws cli::DeviceError with failureMessage() unless status is OLVANE_OK.
void requireSuccess(std::string_view function, int32_t deviceIndex, uint32_t status);

} // namespace dio
