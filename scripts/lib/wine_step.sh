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
