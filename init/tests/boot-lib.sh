# SPDX-License-Identifier: BSD-3-Clause
# shellcheck shell=sh
# Sourced by the tests that boot a real init system on the simulated device (boot-in-sim).
# The caller calls boot_requirements, boot_private, boot_prepare, then boot_start; everything
# else here is what those tests check with.

test_name=$(basename "$0")

fixed_path=/usr/sbin:/usr/bin:/sbin:/bin
daemon_binary=/usr/sbin/modem-watchdog
# Every init file starts the daemon again 5 s after it ends; the window allows for a loaded
# machine.
least_respawn_ms=4500
most_respawn_ms=7500
# Long enough for a respawn that should not come to have come.
quiet_seconds=8

fail() {
	echo "$test_name: $*" >&2
	exit 1
}

skip() {
	echo "$test_name: skipped: $*" >&2
	exit 77
}

# Skips unless this machine can boot an init system in namespaces with a cgroup2 tree of its own.
boot_requirements() {
	[ "$(id -u)" -eq 0 ] || skip "needs root"
	unshare --pid --fork --mount --uts --ipc --net --cgroup true 2>/dev/null ||
		skip "needs pid, mount, uts, ipc, net and cgroup namespaces"
	command -v strace >/dev/null || skip "no strace"
	cgroup2=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)
	[ -n "$cgroup2" ] || skip "no cgroup2 hierarchy mounted"
}

# Runs the test again in a mount namespace of its own, with a memory file system on WORK (an
# existing directory) as TMPDIR: what the test, the simulator and the boot make there goes with
# the test's last process, however the test ends. The caller passes its own arguments after WORK.
boot_private() { # work, the test's arguments
	private=$1
	shift
	if [ "${BOOT_TEST_PRIVATE:-}" != "$private" ]; then
		BOOT_TEST_PRIVATE=$private exec unshare --mount --propagation private "$0" "$@"
	fi
	mount -t tmpfs -o mode=0700 tmpfs "$private" || fail "cannot mount a memory file system on $private"
	TMPDIR=$private
	export TMPDIR
}

# Makes the work directory and LAYER, the files the test puts over the init system's root, with
# DAEMON at its path; boot-in-sim adds the stand-ins. The cgroup is named by this shell's pid: a
# test that was killed left its cgroup, which the next one removes once that pid is gone.
boot_prepare() { # daemon
	work=$(mktemp -d)
	trap boot_cleanup EXIT
	layer=$work/layer
	mkdir -p "$layer/usr/sbin" "$layer/etc/init.d"
	cp "$1" "$layer$daemon_binary"
	for left in "$cgroup2"/modem-watchdog-test.*; do
		[ ! -d "$left" ] || [ -d "/proc/${left##*.}" ] || remove_cgroup "$left"
	done
	cgroup=$cgroup2/modem-watchdog-test.$$
	mkdir "$cgroup" || fail "cannot make the cgroup $cgroup"
}

# Removes the cgroup tree DIR once its processes are gone, waiting at most 5 s for them.
remove_cgroup() { # dir
	tries=0
	while ! find "$1" -depth -type d -exec rmdir {} + 2>/dev/null && [ "$tries" -lt 50 ]; do
		tries=$((tries + 1))
		sleep 0.1
	done
}

boot_cleanup() {
	if [ -n "${sim_pid:-}" ]; then
		exec 3>&-
		wait "$sim_pid" || true
	fi
	# The simulator's teardown kills everything; the cgroups go once their processes are gone.
	[ -z "${cgroup:-}" ] || remove_cgroup "$cgroup"
	rm -rf "$work"
}

# Boots ARGS (the init and its arguments) as PID 1 over ROOT and LAYER on the simulated device,
# with STANDIN as the simulator's stand-ins and its events in $events; sets init, the init's pid
# here.
boot_start() { # simulator, stand-in, root, init...
	sim=$1
	standin=$2
	root=$3
	shift 3
	events=$work/events
	mkfifo "$work/commands"
	"$sim" -- "$(dirname "$0")/boot-in-sim" "$root" "$layer" "$cgroup" "$standin" "$@" \
		<"$work/commands" >"$events" 2>"$work/simulator.err" &
	sim_pid=$!
	exec 3>"$work/commands"
	await_event 1 daemon-start 10
	launcher=$(event_word 3)
	waited=0
	# Until boot-in-sim has become unshare, its children are its own commands, not the init.
	until [ "$(cat "/proc/$launcher/comm" 2>/dev/null)" = unshare ] &&
		init=$(cat "/proc/$launcher/task/$launcher/children" 2>/dev/null) && [ -n "$init" ]; do
		[ "$waited" -lt 50 ] ||
			fail "no init started: $(cat "$work/simulator.err"; sed -n 's/^[0-9]* stderr //p' "$events")"
		waited=$((waited + 1))
		sleep 0.1
	done
	init=${init% }
}

# Sends one line of the simulator's protocol.
send_command() {
	printf '%s\n' "$1" >&3
}

# Waits for the COUNT-th event of KIND whose payload matches the extended regular expression
# PATTERN, at most SECONDS, and sets event to it; fails if it does not come.
await_event() { # count, kind, seconds, [pattern]
	tries=0
	while :; do
		event=$(grep -E "^[0-9]+ $2( ${4:-.*})?\$" "$events" | sed -n "${1}p")
		[ -z "$event" ] || return 0
		[ "$tries" -lt "$(($3 * 10))" ] || fail "no $2 event number $1 ${4:+matching $4 }in $3 s"
		tries=$((tries + 1))
		sleep 0.1
	done
}

# Word N of the last awaited event: 1 its time in microseconds, 2 its kind, then its payload's.
event_word() { # n
	printf '%s\n' "$event" | cut -d' ' -f"$1"
}

# Fails if a COUNT-th event of KIND comes within SECONDS.
no_event() { # count, kind, seconds, reason
	sleep "$3"
	[ "$(grep -c -E "^[0-9]+ $2( |\$)" "$events")" -lt "$1" ] || fail "$4"
}

event_count() { # kind
	grep -c -E "^[0-9]+ $1( |\$)" "$events" || true
}

# Runs a shell command in the booted system, as an administrator would there.
in_root() {
	nsenter --target "$init" --mount --pid --uts --ipc --net --cgroup --root --wd -- \
		/usr/bin/env -i PATH="$fixed_path" /bin/sh -c "$1" 3>&-
}

# Waits at most 10 s for a line matching the extended regular expression PATTERN in what the
# shell command COMMAND prints in the booted system (a log on its way there); fails with MESSAGE.
await_output() { # command, pattern, message
	tries=0
	until in_root "$1" 2>/dev/null | grep -qE "$2"; do
		[ "$tries" -lt 100 ] || fail "$3"
		tries=$((tries + 1))
		sleep 0.1
	done
}

# The pids, in the booted system, of the running daemons. A daemon in a mount namespace of its
# own (systemd's Protect* options make one) shows its executable by its path outside the root.
daemon_pids() {
	# shellcheck disable=SC2016 # expanded in the booted system
	in_root 'for dir in /proc/[0-9]*; do
		case $(readlink "$dir/exe") in *'"$daemon_binary"') echo "${dir#/proc/}" ;; esac
	done; true'
}

# Checks that exactly one daemon runs, as the child of process NAME, with the fixed PATH, and
# sets daemon to its pid in the booted system.
check_daemon() { # parent's name
	daemon=$(daemon_pids)
	[ -n "$daemon" ] || fail "no daemon running"
	[ "$(echo "$daemon" | wc -l)" -eq 1 ] || fail "more than one daemon: $daemon"
	parent=$(in_root "sed -n 's/^PPid:\t//p' /proc/$daemon/status")
	parent_name=$(in_root "cat /proc/$parent/comm")
	[ "$parent_name" = "$1" ] || fail "the daemon's parent is $parent_name, not $1"
	in_root "tr '\\0' '\\n' </proc/$daemon/environ" | grep -qx "PATH=$fixed_path" ||
		fail "the daemon's PATH is not $fixed_path: $(in_root "tr '\\0' ' ' </proc/$daemon/environ")"
}

# Starts the stand-in services in the booted system, where the daemon's killall looks for them.
start_services() {
	before=$(event_count service-start)
	# shellcheck disable=SC2016 # expanded in the booted system
	in_root 'for name in atfwd-daemon tavirel_daemon tw_remotefs_service; do
		setsid /run/modem-device/svc/$name </dev/null >/dev/null 2>&1 &
	done'
	await_event "$((before + 3))" service-start 10
}

# Posts a restart report and waits for the whole recovery: each killall ending a service, and
# the voice server started; sets voice to its pid as the simulator sees it.
check_recovery() {
	killed=$(event_count 'cmd-end [0-9]+ killall exit 0')
	voices=$(event_count voice-start)
	scripts=$(event_count 'cmd-end [0-9]+ tavirel-voice-server.init exit 0')
	send_command 'post 1\n'
	await_event "$((killed + 3))" cmd-end 10 '[0-9]+ killall exit 0'
	await_event "$((voices + 1))" voice-start 10
	# shellcheck disable=SC2034 # read by the tests
	voice=$(event_word 4)
	await_event "$((scripts + 1))" cmd-end 10 '[0-9]+ tavirel-voice-server.init exit 0'
}

# Sets daemon_host to the simulator's host pid of the daemon that opened the attribute the
# COUNT-th time.
await_daemon_open() { # count
	await_event "$1" attr-open 10
	daemon_host=$(event_word 3)
}

# Traces the signals of the daemon with host pid PID into $work/signals, in the background.
trace_signals() { # pid
	strace -q -e trace=none -e signal=all -o "$work/signals" -p "$1" &
	tracer=$!
	sleep 0.5
}

# After the traced daemon ended: fails unless SIGTERM ended it.
check_ended_by_sigterm() {
	wait "$tracer" || true
	grep -q '+++ killed by SIGTERM +++' "$work/signals" ||
		fail "the daemon was not ended by SIGTERM: $(cat "$work/signals")"
}

# Fails unless the voice server that the daemon started, pid PID as the simulator sees it, runs.
check_voice_running() { # pid, what happened
	[ -d "/proc/$1" ] || fail "the voice server did not survive $2"
}

# Kills the running daemon COUNT times, each after its respawn, and checks each respawn's delay
# from the end of the last daemon's read (the simulator's clock) to the next one's open; then
# kills it once more and checks that no daemon comes back. Sets delays to the delays in ms.
check_respawns() { # respawns
	opens=$(event_count attr-open)
	delays=
	n=0
	while [ "$n" -le "$1" ]; do
		interrupted=$(event_count read-interrupted)
		reads=$(event_count read)
		await_daemon_open "$opens"
		kill -KILL "$daemon_host"
		await_event "$((interrupted + 1))" read-interrupted 10
		ended=$(event_word 1)
		n=$((n + 1))
		[ "$n" -le "$1" ] || break
		opens=$((opens + 1))
		await_event "$opens" attr-open 15
		delay=$((($(event_word 1) - ended) / 1000))
		if [ "$delay" -lt "$least_respawn_ms" ] || [ "$delay" -gt "$most_respawn_ms" ]; then
			fail "started again $delay ms after SIGKILL number $n, not about 5 s"
		fi
		delays="$delays $delay"
		await_event "$((reads + 1))" read 10
	done
	no_event "$((opens + 1))" attr-open "$quiet_seconds" \
		"started again after SIGKILL number $n: the respawns are not limited to $1"
}
