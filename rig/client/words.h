// SPDX-License-Identifier: BSD-3-Clause
// What each event of a device's --interactive output means, in words, for a person reading the
// demo: what the daemon read, what it logged, which command ran. The event stays as it is.
#pragma once

#include <set>
#include <string>

namespace rig::client {

// What earlier events told that the words for a later one depend on.
struct WordsContext {
    std::set<std::string> services_ended; // the stand-in services killall has ended
};

// The words for one event line as --interactive writes it ("[   1.000] kind: payload"), or ""
// for a line that is no event.
std::string event_words(const std::string &line, WordsContext &context);

} // namespace rig::client
