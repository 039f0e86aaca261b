// SPDX-License-Identifier: MIT
// What a failing device call tells the user: the function, the device index and the
// status by name, e.g. "DIO_ReadAll on -3: no unique device (4)".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dio {

// A device call that returned a nonzero status: exit status 1.
struct CallFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "no unique device" for OLVANE_ERROR_NO_UNIQUE_DEVICE; "unknown status" for a code that
// OLVANE.h does not define (a library of the same ABI may return one).
std::string_view statusName(uint32_t status);

// "DIO_ReadAll on -3: no unique device (4)".
std::string failureMessage(std::string_view function, int32_t deviceIndex, uint32_t status);

// Throws CallFailure with failureMessage() unless status is OLVANE_OK.
void requireSuccess(std::string_view function, int32_t deviceIndex, uint32_t status);

} // namespace dio
