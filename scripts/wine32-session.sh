# Sessions in an i386 root: namespaces of their own, in which the root gets its /proc and, where
# the kernel runs no i386 code, i386 programs go to qemu. Sourced by scripts/wine32.
# shellcheck shell=bash disable=SC2016 # much here is text for another shell to expand

# What the root's programs run with. QEMU_RESERVED_VA: qemu 7.2 ignores MAP_FIXED_NOREPLACE, and
# Wine probes the whole 4 GiB with it at every start, which takes minutes; in 2 GiB the probes fail
# at once (unused without qemu). XDG_RUNTIME_DIR: Wine 10's Wayland driver complains without one.
WINE32_ENV="HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin WINEDEBUG=-all"
WINE32_ENV+=" DEBIAN_FRONTEND=noninteractive QEMU_RESERVED_VA=0x7fff0000"
WINE32_ENV+=" XDG_RUNTIME_DIR=/run/user/0"

# Debian 12's qemu-user-static, or Debian 13's qemu-user, whose qemu-i386 is static itself.
QEMUS="/usr/bin/qemu-i386-static /usr/bin/qemu-i386"

# native: whether this kernel runs i386 code itself (some virtual machines leave that out).
native() {
  arch-test -n i386 >/dev/null
}

# qemu: prints the qemu-i386 that needs no libraries, and so runs in the root as it is.
qemu() {
  local path
  for path in $QEMUS; do
    if [ -x "$path" ] && ldd "$path" 2>&1 | grep -qE 'not a dynamic executable|statically linked'
    then
      echo "$path"
      return 0
    fi
  done
  return 1
}

# Run by sh with $qemu set: in a user namespace of its own, whose own binfmt_misc (Linux 6.7 or
# later) hands i386 programs to qemu, so the machine's handlers stay as they are. The header and
# the bits of it that tell i386 programs apart; F: the machine's qemu is opened now, before any
# chroot.
REGISTER='mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  magic="\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
  mask="\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
  printf %s ":i386:M::$magic:$mask:$qemu:F" >/proc/sys/fs/binfmt_misc/register'

# namespaces QEMU: sets NS to the command line that runs what follows it in new mount and pid
# namespaces, where whatever it leaves ends with it, also when its caller is killed. With QEMU (a
# static qemu-i386), in a user namespace too, in which every id is itself and i386 programs go to
# QEMU.
namespaces() {
  NS=(setpriv --pdeathsig KILL)
  [ -z "$1" ] || NS+=(/usr/bin/python3 "$WINE32_HERE/wine32-userns")
  NS+=(unshare --mount --pid --fork --kill-child tini -g --)
  [ -z "$1" ] || NS+=(sh -ec "qemu=\$1; $REGISTER"'
    shift
    exec "$@"' sh "$1")
}

# Signals a session passes on to its command.
PASSED=HUP,INT,QUIT,TERM,USR1,USR2

# The session's first process is born with them blocked, since until tini's own code runs the
# kernel drops each signal sent to it from outside; the command starts with them unblocked. By
# sh, in the namespaces: mounts the root's /proc, maybe hands i386 programs to qemu, and runs the
# command (perl is in every Debian; neither sh nor perl touches the signal dispositions).
START='qemu=$1 passed=$2
  shift 2
  mount -t proc -o nosuid,nodev,noexec proc "$WINE32_ROOT/proc"
  [ -z "$qemu" ] || { '"$REGISTER"'; }
  exec perl -MPOSIX -e '\''
    sigprocmask(SIG_UNBLOCK, POSIX::SigSet->new(map { &{"POSIX::SIG$_"} } split /,/, shift));
    exec { $ARGV[0] } @ARGV or die "wine32: $ARGV[0]: $!\n"'\'' "$passed" "$@"'

# session ROOT QEMU CMD...: replaces this shell with CMD in a session in ROOT, its environment
# naming the root (WINE32_ROOT) and how to run its programs (WINE32_ENV). The namespaces' first
# process, tini, reaps what Wine leaves behind. A second tini above them, the session's own
# process, passes each signal on to the first, once, and the first to the command, which starts
# with this shell's signal dispositions; the session ends with the command's status.
session() {
  local root=$1 qemu=$2
  shift 2
  # shellcheck disable=SC2174 # only the last needs to be private
  mkdir -p -m 0700 "$root/run/user/0" # also in a root made before Wine 10 wanted it
  export WINE32_ROOT=$root WINE32_ENV
  local ns=(unshare --mount --pid)
  # only root keeps its id there (others show as nobody): a session needs no other
  [ -z "$qemu" ] || ns+=(--map-root-user)
  # Without --fork, unshare blocks no signal, and the first process tini starts is the pid
  # namespace's first; it ends with the session.
  exec env --block-signal="$PASSED" "${ns[@]}" tini -s -- tini -p SIGKILL -- \
    sh -ec "$START" sh "$qemu" "$PASSED" "$@"
}
