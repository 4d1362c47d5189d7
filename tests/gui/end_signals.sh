#!/usr/bin/env bash
# The real program under a display ends on SIGTERM, SIGINT and SIGHUP as on
# closing its last window: with status 0, the window's state saved, and every
# service's end run (the single-instance service removes its socket). A logout
# may send SIGHUP and SIGTERM one right after the other.
#
#   end_signals.sh PATH-TO-orlenta-pos
set -uo pipefail
program=$1
home=$(mktemp -d)
pid=''
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR
data=$home/.local/share/com.orlenta.posapp

. "$(dirname "$0")/window_script.sh"
sized() { [ "$(geometry "$1" | cut -d' ' -f3-)" = "1100 700" ]; }
ended() { ! kill -0 "$pid" 2>/dev/null; }
# A start under the sanitizer on two busy cores can take most of a minute;
# these waits only end a program that never gets there or never ends.
start_limit=120

for signals in TERM INT "HUP TERM"; do
  rm -f "$data/.window-state.json"
  # As from a terminal: a background job of a script starts with SIGINT ignored.
  env --default-signal=HUP,INT,TERM "$program" >"$home/run.log" 2>&1 &
  pid=$!
  wait_for "$start_limit" has_main || fail "main was not revealed"
  wait_for "$start_limit" test -S "$data/.single-instance.sock" || fail "the program made no single-instance socket"
  id=$(main_window)
  xdotool windowsize --sync "$id" 1100 700
  wait_for 5 sized "$id" || fail "main could not be resized: $(geometry "$id")"
  sleep 1
  for signal in $signals; do kill -s "$signal" "$pid"; done
  wait_for 60 ended || fail "SIG$signals did not end the program"
  wait "$pid"
  status=$?
  pid=''
  [ "$status" -eq 0 ] || fail "after SIG$signals the program ended with status $status"
  state=$(cat "$data/.window-state.json") || fail "after SIG$signals no window-state file was written"
  case "$state" in *'"height":700'*'"width":1100'* | *'"width":1100'*'"height":700'*) ;; *) fail "after SIG$signals the size was not saved: $state" ;; esac
  [ ! -e "$data/.single-instance.sock" ] || fail "after SIG$signals the single-instance socket was left"
  echo "SIG$signals: ended with status 0, state $state"
done
echo "end signals: passed"
