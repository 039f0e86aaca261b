// SPDX-License-Identifier: MIT
// Where the user's default bench lies. In the runtime directory that the login manager
// makes for the user (/run/user/EUID, mode 0700): no other user can put anything there, so
// no one can take the name first, as anyone can in /dev/shm. Where there is no such
// directory (no login session), or it cannot hold a bench, the shared memory object of old.
#pragma once

#include "BenchFile.h"

#include <sys/types.h>

#include <string>

namespace olvane::bench {

// The default bench's name in the runtime directory.
inline constexpr const char *kRuntimeBenchName = "olvane-bench";

// The default bench of the user with effective uid euid, with root as the file system's
// root: "/" and geteuid() for every process (BenchLocation::defaultForUser); a directory of
// their own for tests, which also ask as uids other than their own, since only root can
// give a directory away. It is root/run/user/EUID/olvane-bench when that directory is the
// user's (a directory, not a symbolic link, owned by euid, mode 0700) and either something
// already lies at that name (opening it judges what) or the directory has room for a whole
// bench. Otherwise it is the shared memory object /olvane-bench-EUID, its file under
// root/dev/shm, and whyHere says why. XDG_RUNTIME_DIR is not read: a cron job, an ssh
// session and the desktop of one user find the same bench.
BenchLocation defaultLocationUnder(const std::string &root, uid_t euid);

} // namespace olvane::bench
