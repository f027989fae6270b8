# Sourced by the scripts that need a virtual X display of their own. Each caller takes display
# numbers from a range no other caller uses, so that steps run side by side do not meet; within
# it the X server's lock file decides: a number another server holds (ours, another worktree's)
# makes Xvfb exit, and the next one is tried.

# start_xvfb FIRST LAST SCREEN LOG: starts Xvfb on the first free display of FIRST..LAST with a
# screen of SCREEN (e.g. 1280x1024x24), its output in LOG; once it listens, exports DISPLAY and
# sets xvfb_pid. The caller stops it (kill "$xvfb_pid").
start_xvfb() {
  local first=$1 last=$2 screen=$3 log=$4 n owner
  xvfb_pid=""
  for ((n = first; n <= last; n++)); do
    [[ -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp </dev/null >"$log" 2>&1 &
    xvfb_pid=$!
    # Ours once the lock names our server and its socket is there. A bound far past a loaded
    # machine's start, not a measurement.
    for _ in $(seq 1200); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      owner=$({ tr -d ' ' <"/tmp/.X$n-lock"; } 2>/dev/null || true)
      if [[ $owner == "$xvfb_pid" && -S /tmp/.X11-unix/X$n ]]; then
        export DISPLAY=:$n
        return 0
      fi
      sleep 0.05
    done
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
  echo "no free X display in :$first to :$last (the last server said: $(tail -n 3 "$log" 2>/dev/null))" >&2
  return 1
}
