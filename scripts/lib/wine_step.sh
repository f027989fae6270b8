# Sourced by the steps that run wine on a display of their own (test-win32, test-webview2,
# test-installer).

# clean_up_wine_step_on_exit WORK: when the step ends, however it ends, stops the processes it
# put in step_pids, the wine server of its prefix (WINEPREFIX as it is then) and its Xvfb
# (xvfb_pid, from xvfb.sh), then removes its folder WORK.
step_pids=()
xvfb_pid=
clean_up_wine_step_on_exit() {
  wine_step_work=$1
  trap wine_step_clean_up EXIT
}
wine_step_clean_up() {
  local pid
  for pid in "${step_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k </dev/null >/dev/null 2>&1 || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$wine_step_work"
}

# box_ended_unread: whether the program's output on standard input says its message box could not
# be shown or ended unread, which wine has done once in many starts; only then does a step start
# the program once more.
box_ended_unread() { grep -qF "the message box could not be shown, or ended unread"; }

# hold_wine_desktop EXE WIDTH HEIGHT: keeps wine's desktop up until the step ends, through
# tests/e2e/win32's kelm_desktop_hold (EXE), and waits until the desktop has read the display
# (WIDTHxHEIGHT, the X screen's size). Wine ends its desktop a moment after the last program of
# the prefix has gone and starts it again with the next one: on a loaded machine a program may
# then make its windows before the new desktop has read the display, or none at all. Call it
# again after the prefix's wine server was ended. The bound is far past a loaded machine's start.
hold_wine_desktop() {
  local exe=$1 width=$2 height=$3 out
  out=$(mktemp "${wine_step_work:-/tmp}/desktop-hold.XXXXXX")
  wine "$exe" "$width" "$height" </dev/null >"$out" 2>&1 &
  step_pids+=($!)
  local pid=$!
  for _ in $(seq 3000); do
    grep -qF "desktop ready ${width}x${height}" "$out" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "wine's desktop is not ready: $(cat "$out")" >&2
  return 1
}
