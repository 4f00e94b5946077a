// SPDX-License-Identifier: BSD-3-Clause
#include "books.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "daemon_output.h"

namespace bench {

namespace out = daemon_output;

// Runs every comparison without stopping early and never clears failures, so one session can add
// several lines.
void check_books(const Tally &t, const Expect &e, std::vector<std::string> &failures)
{
    auto expect = [&](const char *what, size_t got, size_t want) {
        if (got != want)
            failures.push_back(std::string(what) + ": " + std::to_string(got) + ", expected " +
                               std::to_string(want));
    };
    // The map is const, so a lookup can't insert; a key that was never tallied counts as 0 and
    // still fails when some were expected.
    auto count_of = [](const std::map<long, size_t> &counts, long key) {
        const auto it = counts.find(key);
        return it == counts.end() ? size_t{0} : it->second;
    };
    // Reads that gave no data are booked as value 0, like real zeros. With 5 zeros, 1 read error,
    // 1 empty read, 1 interrupted read and 2 restarts, as_zero is 8 and total 10.
    const size_t as_zero = e.zeros + e.read_errors + e.empty_reads + e.interrupted;
    const size_t total = as_zero + e.restarts;
    expect("reports served with data", t.served_data, e.zeros + e.restarts);
    expect("failed reads served", t.served_error, e.read_errors);
    expect("interrupted reads", t.read_interrupted, e.interrupted);
    expect("empty reads served", t.served_empty, e.empty_reads);
    expect("kmsg records", t.kmsg_records, total - e.refused);
    // Refused reports are taken off the zeros alone: with 1 refused, the sums above give 9
    // records, 7 here and 2 with restart=1. refused must not exceed as_zero, or the unsigned
    // difference wraps.
    expect("kmsg records restart=0", count_of(t.kmsg_by_restart, 0), as_zero - e.refused);
    expect("kmsg records restart=1", count_of(t.kmsg_by_restart, 1), e.restarts);
    expect("malformed kmsg records", t.kmsg_malformed, 0);
    expect("refused kmsg opens", t.kmsg_refused, e.refused);
    expect("\"resart: 0\" traces", count_of(t.resart_by_value, 0), as_zero);
    expect("\"resart: 1\" traces", count_of(t.resart_by_value, 1), e.restarts);
    expect("\"resart:\" traces in all", t.reports_handled(), total);
    expect("\"get buffer\" traces", t.got_buffer, total);
    // One more once it waits for the next report.
    if (t.now_to_read != total && t.now_to_read != total + 1)
        expect("\"now to read\" traces", t.now_to_read, total + 1);
    expect("\"stop\" traces", t.stops, e.restarts);
    expect("restarts finished", t.restarts_done, e.restarts);
    expect("restarts that ended the stand-ins and restarted the voice server", t.restarts_complete,
           e.restarts);
    expect("voice server starts", t.voice_starts, e.restarts);
    // With killall present, 3 restarts of which 1 fails expect 2 * kKilledServiceCount services
    // ended here and 1 * kKilledServiceCount "no process killed" lines below; without it both are
    // 0 and every restart counts as not found.
    expect("stand-in services ended", t.service_ends,
           e.without_killall ? 0 : out::kKilledServiceCount * (e.restarts - e.failing_restarts));
    expect("\"no process killed\" lines", t.no_process_killed,
           e.without_killall ? 0 : out::kKilledServiceCount * e.failing_restarts);
    expect("\"killall: not found\" lines", t.killall_not_found,
           e.without_killall ? out::kKilledServiceCount * e.restarts : 0);
    expect("stderr lines of no known form", t.stderr_bad, 0);
    std::transform(t.bad_lines.begin(), t.bad_lines.end(), std::back_inserter(failures),
                   [](const std::string &line) { return "  unknown stderr line: " + line; });
    expect("simulator notes", t.notes, 0);
    if (t.daemon_exited)
        failures.emplace_back("the watchdog exited");
}

} // namespace bench
