# The one lock of an i386 root: making it and each session in it take turns, since they share its
# one Wine prefix and so its Wine server. Sourced by scripts/wine32.
# shellcheck shell=bash

# hold_lock FILE: takes the lock on descriptor 9, which every later command of the caller inherits,
# so the kernel frees it only when the last of them has ended, killed or not. Says whom it waits
# for; a session or make started inside another would wait for its own ancestor, and stops.
hold_lock() {
  local lock=$1 holder waiter
  mkdir -p "${lock%/*}"
  exec 9<>"$lock"
  if ! flock --nonblock 9; then
    holder=$(tr -dc 0-9 <"$lock")
    if [ -n "$holder" ] && ancestor "$holder"; then
      echo "wine32: process $holder, which holds $lock, started this one: a session or make" \
        "inside another would wait for ever" >&2
      exit 1
    fi
    # The wait runs in the background, so that a signal ends it at once (such a job ignores
    # SIGINT); the traps come first, so that Ctrl-C right after the message ends it too.
    waiter=
    trap '[ -z "$waiter" ] || kill "$waiter"; exit 129' HUP
    trap '[ -z "$waiter" ] || kill "$waiter"; exit 130' INT
    trap '[ -z "$waiter" ] || kill "$waiter"; exit 143' TERM
    echo "wine32: waiting for process ${holder:-?}, which holds $lock (making the root, or a" \
      "session in it)" >&2
    flock 9 &
    waiter=$!
    wait "$waiter"
    trap - HUP INT TERM
  fi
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
