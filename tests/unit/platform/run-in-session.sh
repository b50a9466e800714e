#!/usr/bin/env bash
# Runs a test program in a private D-Bus session with a throw-away home, so that it
# never touches the user's own keyring. Usage: run-in-session.sh keyring|bare PROGRAM ARGS...
#   keyring: gnome-keyring's Secret Service, unlocked with an empty password
#   bare:    a session bus that can start no service at all (no Secret Service)
set -euo pipefail
mode=$1
shift
T=$(mktemp -d /tmp/quorvo-keyring.XXXXXX)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/run" && chmod 700 "$T/run"
export HOME=$T XDG_RUNTIME_DIR=$T/run XDG_DATA_HOME=$T/data XDG_CONFIG_HOME=$T/config \
  XDG_CACHE_HOME=$T/cache QUORVO_KEYRING_SESSION=$mode
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

filter() { grep -v 'Failed to set fd limit' >&2 || true; }
case "$mode" in
  keyring)
    # An empty `echo -n` would create no keyring at all.
    dbus-run-session -- sh -c \
      'echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$0" "$@"' \
      "$@" 2> >(filter)
    ;;
  bare)
    cat >"$T/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$T/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$T/bus.conf" -- "$@" 2> >(filter)
    ;;
  *) echo "run-in-session.sh: unknown mode $mode" >&2; exit 2 ;;
esac
