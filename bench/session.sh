# Sourced by the benchmarks that drive the real program: on the first call it runs
# the calling script again inside a world of its own (Xvfb on a free display, a
# private D-Bus session with an unlocked keyring, a throw-away home) and exits with
# its status; inside that world it sets the data folders and sources the end-to-end
# helpers. Usage: bench_session NAME BUILD_DIR ARGS... (the script's own arguments).
bench_session() {
  local name=$1 build=$2
  shift 2
  if [ -z "${QUORVO_BENCH_INNER:-}" ]; then
    local T xvfb rc
    T=$(mktemp -d "/tmp/quorvo-bench-$name.XXXXXX")
    mkdir -p "$T/run" && chmod 700 "$T/run"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$T/display" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$T/display" ] && break; sleep 0.05; done
    HOME=$T XDG_RUNTIME_DIR=$T/run DISPLAY=":$(cat "$T/display")" NO_AT_BRIDGE=1 GTK_A11Y=none \
      QUORVO_BENCH_INNER=1 QUORVO_E2E_ROOT=$T \
      dbus-run-session -- sh -c 'echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$0" "$@"' \
      "$0" "$build" "$@" 2> >(grep -v -e 'Failed to set fd limit' -e 'a11y' -e 'atspi' -e 'SpiRegistry' >&2)
    rc=$?
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    if [ $rc -eq 0 ]; then rm -rf "$T"; else echo "bench: files kept in $T"; fi
    exit $rc
  fi
  dir=$QUORVO_E2E_ROOT/bench
  mkdir -p "$dir"
  export XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache \
    QUORVO_BUILD=$build QUORVO_SOURCE=$here QUORVO_E2E_DIR=$dir QUORVO_E2E_COUNTS=$dir/counts
}
