// SPDX-License-Identifier: MIT
// The files that hold a secret, a password or a TLS client key: each is opened once at
// start and judged by what the open file is (fstat), not by its name, so that nothing can
// swap it between the check and the read. A file that its group or others can read is
// refused: any user of the machine could take the node's place on the broker.
#pragma once

#include <string>

namespace sparkplug {

// Throws cli::UsageError naming the option and the file when the file cannot be opened,
// is not a regular file, or can be read by its group or others.
void checkPrivateFile(const char *option, const std::string &path);

// The password in the file, read once: its bytes, less one trailing newline. Refused as
// checkPrivateFile refuses, and when it is empty or holds a NUL byte.
std::string readPasswordFile(const char *option, const std::string &path);

} // namespace sparkplug
