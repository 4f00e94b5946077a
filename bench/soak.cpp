// SPDX-License-Identifier: BSD-3-Clause
#include "soak.h"

#include "books.h"
#include "proc.h"
#include "session.h"

namespace bench {

namespace out = daemon_output;

// Each stage drives the session and adds to e what the tally should then show; check_books gets
// both at the end. A skip leaves failures empty, so callers must look at skipped before taking an
// empty list as a pass.
SoakResult soak(const std::string &sim_path, const std::vector<std::string> &command,
                const SoakPlan &plan)
{
    SoakResult result;
    std::vector<std::string> options;
    if (plan.without_killall)
        options.emplace_back("--no-killall");
    Session session(sim_path, options, command);
    if (session.skipped()) {
        result.skipped = true;
        result.skip_reason = session.skip_reason();
        return result;
    }
    std::string why;
    if (!session.started(why)) {
        result.failures.push_back(why);
        return result;
    }
    result.ran = true;
    std::vector<std::string> &failures = result.failures;
    // Records a stall and hands the outcome back without ending the soak, so the end figures are
    // still taken. Only the fault loop stops early, once failures holds anything.
    auto step = [&](bool done, const std::string &what) {
        if (!done)
            failures.push_back("stalled: " + what);
        return done;
    };
    const pid_t pid = session.daemon_pid();
    Expect e;
    e.without_killall = plan.without_killall;
    // Warm-up through both paths, so that the start figures are those of a daemon at work: the
    // first restart touches stack pages that no "0" report does.
    constexpr size_t kWarmUp = 10;
    step(session.zeros(kWarmUp), "warm-up reports");
    e.zeros += kWarmUp;
    const size_t ended = plan.without_killall ? 0 : out::kKilledServiceCount;
    step(session.restart(true, ended), "warm-up restart");
    ++e.restarts;
    // A restart counts as done at the init script's end, while the daemon may still be in its
    // system() call; one "0" report after it finds the daemon back between passes.
    auto settle = [&] {
        if (step(session.zeros(1), "\"0\" report after a restart"))
            ++e.zeros;
    };
    settle();
    result.fds_start = fd_count(pid);
    result.rss_start = status_kib(pid, "VmRSS");

    if (plan.zeros > 0 && step(session.zeros(plan.zeros), "\"0\" reports"))
        e.zeros += plan.zeros;
    for (size_t i = 0; i < plan.restarts; ++i) {
        step(session.restart(true, ended), "restart " + std::to_string(i));
        ++e.restarts;
    }
    for (size_t i = 0; i < plan.fault_cycles && failures.empty(); ++i) {
        if (session.zeros(plan.zeros_per_cycle))
            e.zeros += plan.zeros_per_cycle;
        // Taken before the posts, since the read error and the empty read each count as a handled
        // report: from 200, the wait ends at 202.
        const size_t handled = session.tally().reports_handled();
        step(session.command("post-error EIO") && session.command("post-empty") &&
                 session.pump_until(
                     [&] { return session.tally().reports_handled() >= handled + 2; }),
             "read error and empty read");
        ++e.read_errors;
        ++e.empty_reads;
        const size_t refused = session.tally().kmsg_refused;
        // The refusal must be in force before the report is posted, and seen in the tally before
        // kmsg accepts again. An "ok" to the post does not show that the daemon has tried to log
        // it, so accepting at once could let the record through.
        step(session.command("kmsg refuse") && session.command("post 0\\n") &&
                 session.pump_until([&] { return session.tally().kmsg_refused > refused; }) &&
                 session.command("kmsg accept"),
             "refused kmsg");
        ++e.zeros;
        ++e.refused;
        step(session.restart(true, ended), "restart");
        ++e.restarts;
        // The stand-ins are gone now: every killall of this one fails.
        step(session.restart(false, 0), "restart with no service running");
        ++e.restarts;
        if (!plan.without_killall)
            ++e.failing_restarts;
    }
    // With the warm-up's 10 reports, its restart and the first settle, this one makes 13 reports
    // on top of the plan's own.
    settle();
    result.fds_end = fd_count(pid);
    result.rss_end = status_kib(pid, "VmRSS");
    result.reports = session.tally().reports_handled();
    check_books(session.tally(), e, failures);
    // A negative start fails by itself, as two equal negative counts would pass the comparison.
    if (result.fds_start < 0 || result.fds_end != result.fds_start)
        failures.push_back("open fds " + std::to_string(result.fds_start) + " at the start, " +
                           std::to_string(result.fds_end) + " at the end");
    // Only growth beyond the slack fails: from 1000 KiB with 256 of slack, 1256 passes and 1257
    // does not.
    if (result.rss_start < 0 || result.rss_end > result.rss_start + plan.rss_slack_kib)
        failures.push_back("VmRSS " + std::to_string(result.rss_start) + " KiB at the start, " +
                           std::to_string(result.rss_end) + " KiB at the end");
    return result;
}

} // namespace bench
