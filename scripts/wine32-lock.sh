# The one lock of an i386 root: making it and each session in it take turns, since they share its
# one Wine prefix and so its Wine server. Sourced by scripts/wine32 and scripts/on-debian.
# shellcheck shell=bash

# hold_lock FILE [WHAT]: takes the lock on descriptor 9, which every later command of the caller
# inherits, so the kernel frees it only when the last of them has ended, killed or not. Says whom
# it waits for; a session or make started inside another would wait for its own ancestor, and
# stops.
hold_lock() {
  local lock=$1 what=${2:-making the root, or a session in it} holder named=
  mkdir -p "${lock%/*}"
  exec 9<>"$lock"
  # Each wait is a short flock in the foreground: killed, this leaves none behind, and a signal
  # meanwhile ends the wait within a second (SIGINT too, which a shell waiting for a command lets
  # that command judge). The holder is read again as holders change.
  trap 'trap - INT; kill -INT $$' INT
  until flock --wait 1 9; do
    holder=$(tr -dc 0-9 <"$lock")
    # a holder that wrote its number and has gone since, while another holds it unnamed
    [ -n "$holder" ] && [ -e "/proc/$holder" ] || holder=
    if [ -n "$holder" ] && ancestor "$holder"; then
      echo "wine32: process $holder, which holds $lock, started this one: a session or make" \
        "inside another would wait for ever" >&2
      exit 1
    fi
    if [ "$named" != "${holder:-?}" ]; then
      named=${holder:-?}
      echo "wine32: waiting for ${holder:+process }${holder:-another process}, which holds" \
        "$lock ($what)" >&2
    fi
  done
  trap - INT
  echo $$ >"$lock"
}

# ancestor PID: whether PID is an ancestor of this shell, as the machine's /proc numbers them
# ($$ and $PPID are numbered in the shell's own pid namespace, which a session's is not).
ancestor() {
  local pid=self key value
  while :; do
    value=
    # a redirection of the shell's own: /proc/self is this shell
    while read -r key value; do [ "$key" != PPid: ] || break; done <"/proc/$pid/status" ||
      return 1
    [ "${value:-0}" != 0 ] || return 1
    [ "$value" != "$1" ] || return 0
    pid=$value
  done
}
