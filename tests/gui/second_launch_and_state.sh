#!/usr/bin/env bash
# The real program under a display: a second launch exits 0 without a window
# and brings "main" forward; the window's size and place come back in the
# next run, and visibility is never saved.
#
#   second_launch_and_state.sh PATH-TO-orlenta-pos
set -uo pipefail
program=$1
home=$(mktemp -d)
first=''
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home
unset XDG_DATA_HOME XDG_RUNTIME_DIR
data=$home/.local/share/com.orlenta.posapp

. "$(dirname "$0")/window_script.sh"
# A start under the sanitizer spends about 4 s of its own CPU before "main"
# shows, most of it in the software GL that GTK starts; on two cores shared
# with a whole test run that took 43 to 49 s. These waits only end a program
# that never gets there.
start_limit=120
ended() { ! kill -0 "$first" 2>/dev/null; }
# A window manager still busy with the window's first showing may pass over
# the keys, so they are pressed again while "main" shows.
close_main() { xdotool windowactivate --sync "$1" key --clearmodifiers alt+F4; }
closed_by() {
  if has_main; then close_main "$1"; fi
  wait_for 2 ended
}

# --- run 1: a second launch before the reveal, and one while "main" is minimised ---
"$program" >"$home/first.log" 2>&1 &
first=$!
wait_for "$start_limit" test -S "$data/.single-instance.sock" || fail "the first launch made no single-instance socket"
"$program" --ignored-argument >"$home/second.log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the second launch ended with status $status"
wait_for "$start_limit" has_main || fail "main was not revealed"
id=$(main_window)
[ "$(xdotool search --name '^Orlenta POS$' | wc -l)" -eq 1 ] || fail "the second launch opened a window"

# A window manager still busy with the window's first showing may pass over
# the request, so it is made again until the window is gone.
minimise_main() { xdotool windowminimize "$id" && sleep 0.2 && [ -z "$(main_window)" ]; }
wait_for 10 minimise_main || fail "main could not be minimised"
"$program" >"$home/third.log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the launch while main was minimised ended with status $status"
wait_for 10 has_main || fail "a second launch did not bring main back from the minimised state"
wait_for 5 sh -c "xdotool getwindowfocus | grep -qx '$id'" || fail "main did not get the focus"

# --- window state: move and resize, close, and find it again in run 2 ---
xdotool windowsize --sync "$id" 1100 700
xdotool windowmove --sync "$id" 200 150
sized() { [ "$(geometry "$id" | cut -d' ' -f3-)" = "1100 700" ]; }
wait_for 5 sized || fail "main could not be resized: $(geometry "$id")"
sleep 0.5
before=$(geometry "$id")
wait_for 10 closed_by "$id" || fail "closing main did not end the program"
wait "$first"
status=$?
first=''
[ "$status" -eq 0 ] || fail "the program ended with status $status"
state=$(cat "$data/.window-state.json") || fail "no window-state file"
echo "saved: $state"
case "$state" in *visible*) fail "visibility was saved" ;; esac
case "$state" in *'"width":1100'*'"height":700'* | *'"height":700'*'"width":1100'*) ;; *) fail "size not saved" ;; esac
[ ! -e "$data/.window-state.json.tmp" ] || fail "a temporary file was left"

"$program" >"$home/run2.log" 2>&1 &
first=$!
wait_for "$start_limit" has_main || fail "main was never revealed in the second run"
id=$(main_window)
# The window manager may still be placing the window when it first shows.
placed() { [ "$(geometry "$id")" = "$before" ]; }
wait_for 5 placed
after=$(geometry "$id")
echo "before: $before  after: $after"
[ "$before" = "$after" ] || fail "the window came back at $after instead of $before"

# --- maximised by the user (a double click on the title bar), shown maximised next time ---
read -r x y _ <<<"$after"
xdotool mousemove --sync $((x + 300)) $((y - 8)) click --repeat 2 --delay 80 1
maximised() { [ "$(geometry "$id" | cut -d' ' -f3)" -ge 1900 ]; }
wait_for 5 maximised || fail "the window could not be maximised by the window manager"
wait_for 10 closed_by "$id" || fail "closing main did not end the second run"
wait "$first"
first=''
grep -q '"maximized":true' "$data/.window-state.json" || fail "the maximised state was not saved"
grep -q '"width":1100' "$data/.window-state.json" || fail "the normal size was not kept while maximised"

"$program" >"$home/run3.log" 2>&1 &
first=$!
wait_for "$start_limit" has_main || fail "main was never revealed in the third run"
id=$(main_window)
wait_for 5 maximised || fail "main was not shown maximised: $(geometry "$id")"
wait_for 10 closed_by "$id" || fail "closing main did not end the third run"
echo "second launch and window state: passed"
