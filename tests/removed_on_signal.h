// SPDX-License-Identifier: BSD-3-Clause
// A test's temporary directories go when SIGINT (Ctrl-C), SIGTERM or a hangup ends it, as they go
// when it ends by itself; it still ends by that signal.
#pragma once

#include <string>

namespace removed_on_signal {

// DIR is removed if one of those signals ends the test, until forget(DIR). The first call blocks
// the signals in the calling thread, and so in every thread started after it, and starts the
// thread that takes them: it must come before the test starts a thread of its own.
void remember(const std::string &dir);
void forget(const std::string &dir);

} // namespace removed_on_signal
