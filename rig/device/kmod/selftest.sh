#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Checks the stand-in modem driver inside the test guest (see boot-selftest), as root, with the
# module just loaded, debugfs mounted and probe (probe.c) on PATH: selftest.sh MODULE.ko
# Prints one PASS or FAIL line per check and exits non-zero if any failed.
set -u

ko=$1
D=/sys/kernel/debug/modem_rproc_standin
A=/sys/class/remoteproc/remoteproc0/tavo_state
DRV=/sys/bus/platform/drivers/modem_rproc_standin
STATE=/sys/class/remoteproc/remoteproc0/state
CORE=/sys/kernel/debug/remoteproc/remoteproc0
T=/tmp/selftest
# Longest a blocked reader may take to react to a signal, an event or an unload, in 1/100 s:
# well above the tenth of a second measured under TCG, well below the probes' 20 s limit.
PROMPT_CS=200
# Every probe gives up after this long, so a read that never returns fails a check instead of
# hanging the guest; timeout execs probe, so $! is the reader's pid.
PROBE="timeout 20 probe"
failures=0
mkdir -p $T

check() {
	if [ "$2" = "$3" ]; then
		echo "PASS $1"
	else
		echo "FAIL $1"
		printf '  expected: %s\n' "$2" | sed '2,$s/^/            /'
		printf '  got:      %s\n' "$3" | sed '2,$s/^/            /'
		failures=$((failures + 1))
	fi
}

now_cs() {
	sed 's/\.//; s/ .*//; s/^0*//' /proc/uptime
}

# wait_for FILE VALUE: until FILE reads VALUE, for at most 5 s.
wait_for() {
	i=0
	while [ "$(cat "$1")" != "$2" ] && [ $i -lt 100 ]; do
		sleep 0.05
		i=$((i + 1))
	done
}

# wait_lines FILE N: until FILE has N lines, for at most 5 s.
wait_lines() {
	i=0
	while [ "$(wc -l <"$1")" -lt "$2" ] && [ $i -lt 100 ]; do
		sleep 0.05
		i=$((i + 1))
	done
}

# prompt_since T0 [SLACK_CS]: "prompt" if at most PROMPT_CS (plus SLACK_CS) passed since T0.
prompt_since() {
	elapsed=$(($(now_cs) - $1))
	if [ $elapsed -le $((PROMPT_CS + ${2:-0})) ]; then echo prompt; else echo "took ${elapsed}0 ms"; fi
}

events() {
	$PROBE drain $D/events 65536
}

alive() {
	if kill -0 "$1" 2>/dev/null; then echo alive; else echo ended; fi
}

events >/dev/null
# drain stops only at EAGAIN; a read that blocked instead would end in timeout's kill.
t0=$(now_cs)
check "a non-blocking read of an empty events stream" "0 prompt" \
	"$(events; echo $?) $(prompt_since "$t0")"

# A read blocks until a report is posted, then returns it.
$PROBE attr $A r10 >$T/out &
pid=$!
wait_for $D/waiting 1
sleep 0.3
check "read blocks with nothing posted" "alive waiting=1 queued=0" \
	"$(alive $pid) waiting=$(cat $D/waiting) queued=$(cat $D/queued)"
printf '0\n' >$D/post
wait $pid
check "a post serves the blocked read" "data 2 300a" "$(cat $T/out)"
check "events of a served read" "read 1 $pid
served 1 data 2 300a" "$(events)"

# A read at a non-zero offset continues the buffered text without a new report; at the end it
# returns 0; only a read after a seek to 0 waits for the next report.
$PROBE attr $A r10 r10 r10 s r10 >$T/out &
pid=$!
wait_for $D/waiting 1
printf 'abcdefghijklmno' >$D/post
wait_lines $T/out 3
wait_for $D/waiting 1
sleep 0.3
check "continuation, end, then a blocked read after the seek" "alive waiting=1" \
	"$(alive $pid) waiting=$(cat $D/waiting)"
printf 'x' >$D/post
wait $pid
check "continuation reads" "data 10 6162636465666768696a
data 5 6b6c6d6e6f
empty
data 1 78" "$(cat $T/out)"
check "events of the continued read" "read 2 $pid
served 2 data 15 6162636465666768696a6b6c6d6e6f
read 3 $pid
served 3 data 1 78" "$(events)"

# Reports posted while nobody reads are queued and served in order; any bytes are data.
printf '5\n' >$D/post_error
echo >$D/post_empty
printf '1\n\0002' >$D/post
check "queued count" "3" "$(cat $D/queued)"
$PROBE attr $A r10 s r10 s r10 >$T/out &
pid=$!
wait $pid
check "error, empty and data reads in posting order" "error 5
empty
data 4 310a0032" "$(cat $T/out)"
check "queue drained" "0" "$(cat $D/queued)"
check "events of error, empty and data" "read 4 $pid
served 4 error 5
read 5 $pid
served 5 empty
read 6 $pid
served 6 data 4 310a0032" "$(events)"

# Writes outside the accepted ranges are refused and queue nothing.
refused=""
dd if=/dev/zero of=$D/post bs=257 count=1 2>/dev/null || refused="$refused 257-bytes"
for e in 0 134 -5 abc; do
	printf '%s\n' $e >$D/post_error 2>/dev/null || refused="$refused $e"
done
check "bad posts refused" " 257-bytes 0 134 -5 abc queued=0" "$refused queued=$(cat $D/queued)"
head -c 256 /dev/zero >$D/post
printf '133\n' >$D/post_error
check "edge posts accepted" "2" "$(cat $D/queued)"
$PROBE attr $A r300 s r10 >$T/out
check "a 256-byte report and errno 133" "data 256 $(printf '%0512d' 0)
error 133" "$(cat $T/out)"
events >/dev/null

# Two blocked readers are counted, and each gets one report.
$PROBE attr $A r10 >$T/out1 &
p1=$!
$PROBE attr $A r10 >$T/out2 &
p2=$!
wait_for $D/waiting 2
check "two blocked readers" "2" "$(cat $D/waiting)"
printf 'a' >$D/post
printf 'b' >$D/post
wait $p1 $p2
check "each of two readers served once" "data 1 61
data 1 62" "$(cat $T/out1 $T/out2 | sort)"
check "nobody waiting" "0" "$(cat $D/waiting)"
events >/dev/null

# A stop and continue does not end the read: it restarts and gets the next report.
$PROBE attr $A r10 >$T/out &
pid=$!
wait_for $D/waiting 1
kill -STOP $pid
wait_for $D/waiting 0
kill -CONT $pid
wait_for $D/waiting 1
check "still blocked after SIGSTOP and SIGCONT" "alive 1 " \
	"$(alive $pid) $(cat $D/waiting) $(cat $T/out)"
printf '7\n' >$D/post
wait $pid
check "the restarted read gets the next report" "data 2 370a" "$(cat $T/out)"
check "events of the restarted read" "read 11 $pid
interrupted 11
read 12 $pid
served 12 data 2 370a" "$(events)"

# SIGTERM ends a blocked reader at once.
$PROBE attr $A r10 >$T/out &
pid=$!
wait_for $D/waiting 1
t0=$(now_cs)
kill -TERM $pid
wait $pid
status=$?
check "SIGTERM ends the blocked read at once" "143 prompt" \
	"$status $(prompt_since "$t0")"
check "events of the killed read" "read 13 $pid
interrupted 13" "$(events)"

# The events stream: blocking read woken by a new line, poll, whole lines only.
check "poll with no event" "timeout" "$($PROBE poll $D/events 200)"
: >$T/stream
cat $D/events >$T/stream &
cat_pid=$!
$PROBE attr $A r10 >$T/out &
pid=$!
wait_lines $T/stream 1
check "a blocked events reader gets the new line" "read 14 $pid" "$(cat $T/stream)"
kill $cat_pid
wait $cat_pid 2>/dev/null
printf 'z' >$D/post
wait $pid
check "poll with a pending event" "pollin" "$($PROBE poll $D/events 200)"
events >/dev/null
$PROBE poll $D/events 5000 >$T/poll &
poll_pid=$!
sleep 0.3
$PROBE attr $A r10 >/dev/null &
pid=$!
t0=$(now_cs)
wait $poll_pid
check "a new event wakes poll" "pollin prompt" \
	"$(cat $T/poll) $(prompt_since "$t0")"
printf 'y' >$D/post
wait $pid
check "a read too short for the next line" "error 22" "$($PROBE drain $D/events 5)"
events >/dev/null

# A full ring drops its oldest lines and says how many: 300 reads make 600 lines, in batches
# that fit the report queue.
ops=""
n=0
while [ $n -lt 60 ]; do
	ops="$ops s r1"
	n=$((n + 1))
done
batch=0
while [ $batch -lt 5 ]; do
	n=0
	while [ $n -lt 60 ]; do
		echo >$D/post_empty
		n=$((n + 1))
	done
	# shellcheck disable=SC2086
	$PROBE attr $A $ops >/dev/null
	batch=$((batch + 1))
done
events >$T/ring
check "ring overflow" "lost 88 513 served 315 empty" \
	"$(head -n 1 $T/ring) $(wc -l <$T/ring) $(tail -n 1 $T/ring)"

# Unbinding the driver under a blocked reader: it gets ENODEV, and so does a read on the
# descriptor it still holds once the attribute is gone; a watched events stream sees it;
# binding again gives remoteproc0.
: >$T/stream
cat $D/events >$T/stream &
cat_pid=$!
$PROBE attr $A r10 p500 s r10 >$T/out &
pid=$!
wait_for $D/waiting 1
t0=$(now_cs)
echo modem_rproc_standin >$DRV/unbind
wait $pid
check "unbind under a blocked reader" "error 19
error 19 prompt absent" "$(cat $T/out) $(prompt_since "$t0" 50) \
$([ -e /sys/class/remoteproc/remoteproc0 ] && echo present || echo absent)"
wait_lines $T/stream 2
check "the events stream sees gone" "read 316 $pid
gone 316" "$(cat $T/stream)"
echo modem_rproc_standin >$DRV/bind
# The core boots the processor after the bind returns.
wait_for $STATE running
check "bind again gives remoteproc0, booted" "remoteproc0 running" \
	"$(ls /sys/class/remoteproc/) $(cat $STATE)"
check "an open events file keeps the module loaded" "refused" \
	"$(rmmod modem_rproc_standin 2>/dev/null && echo unloaded || echo refused)"
kill $cat_pid
wait $cat_pid 2>/dev/null

# Unloading under a blocked reader is prompt, the reader gets ENODEV, and a reload starts over.
$PROBE attr $A r10 s r10 >$T/out &
pid=$!
wait_for $D/waiting 1
t0=$(now_cs)
rmmod modem_rproc_standin
status=$?
wait $pid
check "rmmod under a blocked reader" "0 error 19
error 19 prompt" "$status $(cat $T/out) $(prompt_since "$t0")"
insmod "$ko"
check "insmod again gives remoteproc0" "remoteproc0 0" "$(ls /sys/class/remoteproc/) $(cat $D/queued)"
$PROBE attr $A r10 >$T/out &
pid=$!
wait_for $D/waiting 1
printf '1\n' >$D/post
wait $pid
check "the reloaded driver serves reads" "data 2 310a
read 1 $pid
served 1 data 2 310a" "$(cat $T/out; events)"

# Each crash reported to the core is recovered, then reported once with the crash's number
# ("1\n" is 310a); the module then unloads from the recovered processor.
wait_for $STATE running
for crash in 1 2 3; do
	$PROBE attr $A r10 >$T/out &
	pid=$!
	wait_for $D/waiting 1
	echo 2 >$CORE/crash
	wait $pid
	check "crash $crash through the core is reported after the recovery" "data 2 3${crash}0a running 0" \
		"$(cat $T/out) $(cat $STATE) $(cat $D/queued)"
done
rmmod modem_rproc_standin
check "rmmod after the crashes" "0 absent" \
	"$? $([ -e /sys/class/remoteproc/remoteproc0 ] && echo present || echo absent)"

check "no kernel warnings" "" "$(dmesg | grep -E 'WARNING:|BUG:|Oops')"

echo "selftest: $failures failed"
[ $failures -eq 0 ]
