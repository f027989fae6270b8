#!/usr/bin/env bash
# Runs one Secret Service test of kelm_tests (its gtest name the second argument) inside a session bus of its own, with a
# keyring daemon that this script starts and unlocks; the test's keyring lives in a temporary
# home that is removed afterwards. With "stalled" as the third argument the service is instead
# stalled_service.py, which never answers.
set -euo pipefail
tests=$1 filter=$2 mode=${3:-keyring}
here=$(cd "$(dirname "$0")" && pwd)
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "secret_session: $tool is missing (scripts/packages-test.txt)" >&2; exit 1; }
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
export HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config
unset DISPLAY
exec dbus-run-session -- bash -c '
  set -euo pipefail
  if [[ $3 == stalled ]]; then
    # gi is the system interpreter'"'"'s.
    coproc STALLED { exec /usr/bin/python3 "$4/stalled_service.py"; }
    trap "kill $STALLED_PID 2>/dev/null || true" EXIT
    read -r ready <&"${STALLED[0]}"
    [[ $ready == ready ]]
    export KELM_TEST_STALLED_SECRET_SERVICE=1
  else
    # --unlock reads the password of a new login keyring from standard input.
    eval "$(printf "test-password" | gnome-keyring-daemon --unlock --components=secrets)"
    trap "kill \${GNOME_KEYRING_PID:-} 2>/dev/null || true" EXIT
    export KELM_TEST_SECRET_SERVICE=1
  fi
  "$1" --gtest_filter="$2" --gtest_also_run_disabled_tests=0 2>&1 | tee "$HOME/out.txt"
  grep -q "\[  PASSED  \] 1 test" "$HOME/out.txt"
' bash "$tests" "$filter" "$mode" "$here"
