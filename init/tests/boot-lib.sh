# SPDX-License-Identifier: BSD-3-Clause
# shellcheck shell=sh
# Sourced by the tests that boot a real init system on the simulated device (boot-in-sim).
# The caller calls boot_requirements, boot_private, boot_prepare, boot_start, then
# await_scenario: the scenario of the booted device's tests runs inside, with simulated-device.

test_name=$(basename "$0")

daemon_binary=/usr/sbin/modem-watchdog
scenario_dir=/usr/libexec/modem-watchdog-checks
# The event kinds as the rig names them (rig/protocol/event_kinds.h), KIND_READ=read and so on:
# the build writes them, and the test's environment names the file.
kinds_file=${MODEM_EVENT_KINDS:?names rig/protocol/event-kinds.sh of the build tree}
# shellcheck source=/dev/null
. "$kinds_file"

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
# DAEMON at its path, INIT_FILE installed as HOOK says, boot-init and the scenario with HOOK and
# this device's file, and strace, which the scenario watches signals with; boot-in-sim adds the
# stand-ins and the driver. The cgroup is named by this shell's pid: a test that was killed left
# its cgroup, which the next one removes once that pid is gone.
boot_prepare() { # daemon, hook, init file
	work=$(mktemp -d)
	trap boot_cleanup EXIT
	# A signal would end the shell without the EXIT trap: an exit from it runs that.
	trap 'exit 130' INT
	trap 'exit 143' TERM
	trap 'exit 129' HUP
	layer=$work/layer
	checks=$work/checks
	mkdir -p "$layer/usr/sbin" "$layer/etc/init.d" "$layer$scenario_dir" "$checks"
	cp "$1" "$layer$daemon_binary"
	here=$(dirname "$0")
	cp "$here/boot-init" "$here/scenario" "$layer$scenario_dir/"
	cp "$kinds_file" "$checks/event-kinds"
	cp "$2" "$layer$scenario_dir/hook"
	cp "$here/simulated-device" "$layer$scenario_dir/device"
	# shellcheck source=init/tests/hooks/systemd
	. "$2"
	hook_install "$layer" "$3"
	copy_with_libraries "$(command -v strace)" /usr/bin/strace
	for left in "$cgroup2"/modem-watchdog-test.*; do
		[ ! -d "$left" ] || [ -d "/proc/${left##*.}" ] || remove_cgroup "$left"
	done
	cgroup=$cgroup2/modem-watchdog-test.$$
	mkdir "$cgroup" || fail "cannot make the cgroup $cgroup"
}

# Copies PROGRAM to PATH in the layer, and the shared libraries it loads from this machine to
# the scenario's lib/, for LD_LIBRARY_PATH: a lib/ of the layer's own would hide a merged
# root's /lib link in the overlay.
copy_with_libraries() { # program, path
	mkdir -p "$layer$(dirname "$2")" "$layer$scenario_dir/lib"
	cp "$1" "$layer$2"
	for library in $(ldd "$1" | sed -n 's/.* => \(\/[^ ]*\) .*/\1/p'); do
		cp -L "$library" "$layer$scenario_dir/lib/"
	done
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

# Boots boot-init as PID 1 over ROOT and LAYER on the simulated device, with STANDIN as the
# simulator's stand-ins and its events in $events; sets init, the init's pid here.
boot_start() { # simulator, stand-in, root
	sim=$1
	standin=$2
	root=$3
	events=$checks/events
	mkfifo "$checks/commands"
	"$sim" -- "$(dirname "$0")/boot-in-sim" "$root" "$layer" "$cgroup" "$standin" "$checks" \
		"$scenario_dir/boot-init" \
		<"$checks/commands" >"$events" 2>"$work/simulator.err" &
	sim_pid=$!
	exec 3>"$checks/commands"
	await_event 1 "$KIND_DAEMON_START" 10
	launcher=$(event_word 3)
	waited=0
	# Until boot-in-sim has become unshare, its children are its own commands, not the init.
	until [ "$(cat "/proc/$launcher/comm" 2>/dev/null)" = unshare ] &&
		init=$(cat "/proc/$launcher/task/$launcher/children" 2>/dev/null) && [ -n "$init" ]; do
		[ "$waited" -lt 50 ] ||
			fail "no init started: $(cat "$work/simulator.err"; sed -n "s/^[0-9]* $KIND_STDERR //p" "$events")"
		waited=$((waited + 1))
		sleep 0.1
	done
	init=${init% }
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

# Waits at most SECONDS for the scenario, which boot-init started beside the init, to end, and
# shows its lines on this test's standard output; fails unless every check passed.
await_scenario() { # seconds
	log=$checks/scenario.log
	tries=0
	until grep -q '^scenario-status: ' "$log" 2>/dev/null; do
		[ "$tries" -lt "$(($1 * 10))" ] || {
			cat "$log" 2>/dev/null
			fail "the scenario did not end in $1 s (above)"
		}
		tries=$((tries + 1))
		sleep 0.1
	done
	cat "$log"
	grep -q '^scenario-status: 0$' "$log" || fail "a check of the scenario failed (above)"
}
