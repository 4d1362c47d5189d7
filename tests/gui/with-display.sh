#!/usr/bin/env bash
# Runs a command under a private X server with a window manager, as a desktop
# session would have: Xorg with the dummy video driver and MONITORS monitors
# of 1920x1080 side by side (set with xrandr), openbox as window manager.
# The command is told where to keep a screenshot when it fails:
# $ORLENTA_SCREENSHOT (ARTEFACTS/NAME.png).
# Exits 77 (skipped) when no X server can be started here.
#
#   with-display.sh MONITORS ARTEFACTS NAME -- COMMAND [ARGS...]
set -uo pipefail
monitors=$1 artefacts=$2 name=$3
shift 4

work=$(mktemp -d)
xpid='' wmpid=''
cleanup() {
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/xorg.conf" <<'CONF'
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080"
  EndSubSection
EndSection
CONF

# The server picks a free display number and writes it to descriptor 3.
start_server() {
  : >"$work/display"
  "$@" 3>"$work/display" >"$work/server.log" 2>&1 &
  xpid=$!
  for _ in $(seq 100); do
    if [ -s "$work/display" ]; then
      export DISPLAY=":$(tr -d '\n' <"$work/display")"
      return 0
    fi
    kill -0 "$xpid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$xpid" 2>/dev/null
  xpid=''
  return 1
}

if command -v Xorg >/dev/null &&
   start_server Xorg -displayfd 3 -noreset -nolisten tcp -config "$work/xorg.conf" -logfile "$work/xorg.log"; then
  xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 || exit 1
  for ((i = 1; i < monitors; i++)); do
    xrandr --addmode "DUMMY$i" 1920x1080 && xrandr --output "DUMMY$i" --mode 1920x1080 --right-of "DUMMY$((i - 1))" ||
      exit 1
  done
  # A full query makes the server probe its outputs, so that clients see
  # the added ones as connected.
  xrandr >/dev/null
elif command -v Xvfb >/dev/null &&
     start_server Xvfb -displayfd 3 -nolisten tcp -screen 0 "$((1920 * monitors))x1080x24"; then
  echo "with-display: Xorg with the dummy driver did not start; using Xvfb with xrandr monitors"
  for ((i = 0; i < monitors; i++)); do
    xrandr --setmonitor "screen$i" "1920/508x1080/286+$((1920 * i))+0" "$([ "$i" = 0 ] && echo screen || echo none)" || exit 1
  done
else
  echo "SKIPPED: no X server could be started (Xorg with the dummy driver, Xvfb)"
  exit 77
fi

openbox --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
wmpid=$!
for _ in $(seq 100); do [ -e "$work/wm-ready" ] && break; sleep 0.1; done

# The command takes its screenshot when it fails, while its windows are up.
mkdir -p "$artefacts"
export ORLENTA_SCREENSHOT="$artefacts/$name.png"
rm -f "$ORLENTA_SCREENSHOT"
"$@"
