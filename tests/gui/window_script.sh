# Shell functions of the scripts that drive the real program's window under
# a display; sourced after the script sets `home`, the folder whose logs a
# failure shows.
fail() {
  echo "FAILED: $*"
  [ -n "${ORLENTA_SCREENSHOT:-}" ] && import -window root "$ORLENTA_SCREENSHOT" && echo "screenshot: $ORLENTA_SCREENSHOT"
  for log in "$home"/*.log; do echo "--- $(basename "$log"):"; cat "$log"; done
  exit 1
}
main_window() { xdotool search --onlyvisible --name '^Orlenta POS$' 2>/dev/null | head -n 1; }
geometry() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width/ {w=$2} /Height/ {h=$2} END {print x, y, w, h}'; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local until=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$until" ] || return 1
    sleep 0.05
  done
}
has_main() { [ -n "$(main_window)" ]; }
