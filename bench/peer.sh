#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# The shell watchdog an integrator would otherwise write, for dash or BusyBox sh: the same reads,
# kernel log line, trace texts and recovery commands as the daemon. The one argument says how a
# report is read:
#   dd          dd from PATH, one fork per report (the only portable way to read at most 10 bytes
#               in one read); the default
#   busybox-dd  BusyBox's own dd, one fork per report
#   read-n      BusyBox sh's `read -r -n 10`, no fork: one byte per read, up to the newline
#   read-N      bash's `read -r -N 10`, no fork: 10 bytes per read (bash is not the device's shell)
# Debian's dash has no LINENO, so each trace carries its own line number.

# dd and sleep from the usual places, after whatever killall the caller's PATH provides.
PATH=${PATH:+$PATH:}/bin:/usr/bin
# dd would otherwise load the caller's locale at every start.
LC_ALL=C
export LC_ALL
reader=${1:-dd}
case $reader in
dd) dd="dd" ;;
busybox-dd) dd="busybox dd" ;;
read-n | read-N) ;;
*)
	echo "peer.sh: unknown reader: $reader (dd, busybox-dd, read-n, read-N)" >&2
	exit 2
	;;
esac
attr=/sys/class/remoteproc/remoteproc0/tavo_state
kmsg=/dev/kmsg
newline='
'
blanks=" 	$newline"
scratch=$(mktemp) || exit 1
trap 'rm -f "$scratch"' EXIT
trap 'exit 143' TERM

trace() { # function, line, message
	printf 'func: %s, line: %d, %s' "$1" "$2" "$3" >&2
}

# atoi's rules, saturating at the limits of int.
parse_restart_value() {
	# shellcheck disable=SC2295 # blanks holds no pattern characters: quoted or not, the same
	t=${1#"${1%%[!$blanks]*}"}
	sign=
	case $t in [-+]*)
		sign=${t%"${t#?}"}
		t=${t#?}
		;;
	esac
	digits=${t%%[!0-9]*}
	digits=${digits#"${digits%%[!0]*}"}
	value=$sign${digits:-0}
	if [ "$value" -gt 2147483647 ]; then
		value=2147483647
	elif [ "$value" -lt -2147483648 ]; then
		value=-2147483648
	fi
	value=$((value))
}

tavrel_process_modem_reset() {
	# Never create a file where the kernel log device is missing.
	[ -e "$kmsg" ] && printf '[%s]modem restart,ap will kill some process,restart=%d\n' \
		tavrel_process_modem_reset "$1" 2>/dev/null >"$kmsg"
	trace tavrel_process_modem_reset 46 " resart: $1
"
	[ "$1" -eq 0 ] && return
	trace tavrel_process_modem_reset 49 " stop atfwd && tavirel_daemon && tw_forward
"
	killall atfwd-daemon
	killall tavirel_daemon
	killall tw_remotefs_service
	/etc/init.d/tavirel-voice-server.init restart
}

tavirel_monitor_modem_reset_process() {
	if [ ! -r "$attr" ]; then
		trace tavirel_monitor_modem_reset_process 59 " open read device $attr failed
"
		return
	fi
	while :; do
		trace tavirel_monitor_modem_reset_process 64 " now to read 
"
		buffer=
		read_size=-1
		case $reader in
		read-n)
			# The newline ends the read and is not kept; a failed read and end of file look alike.
			# shellcheck disable=SC3045 # BusyBox sh's read
			IFS= read -r -n 10 buffer <"$attr" || [ -n "$buffer" ] && read_size=${#buffer}
			;;
		read-N)
			# shellcheck disable=SC3045 # bash's read
			IFS= read -r -N 10 buffer <"$attr" || [ -n "$buffer" ] && read_size=${#buffer}
			;;
		*)
			# dd's status tells a failed read; a scratch file rather than $(...) spares the
			# subshell's fork, and the read builtin takes its text back whole, trailing newlines
			# included.
			if $dd if="$attr" of="$scratch" bs=10 count=1 2>/dev/null; then
				while IFS= read -r line; do
					buffer=$buffer$line$newline
				done <"$scratch"
				buffer=$buffer$line
				read_size=${#buffer}
			fi
			;;
		esac
		trace tavirel_monitor_modem_reset_process 77 " get  buffer = $buffer, read_size: $read_size
"
		parse_restart_value "$buffer"
		tavrel_process_modem_reset "$value"
	done
}

tavirel_monitor_modem_reset_process
while :; do sleep 10; done
