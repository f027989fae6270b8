#!/usr/bin/env bash
# scripts/run's own decisions, in a copy of the script beside stand-ins for what it starts:
# the setup and the page build run only when their inputs changed (stamps in
# build/linux/run-stamps), a machine without a microphone gets WebKit's fake capture device, and
# a start that fails says why (a display that did not open is tried once more).
# The commands it calls are stubs that write what they were asked into a log; nothing is built,
# installed or fetched, and no window opens.
set -uo pipefail
source_root=${1:?usage: run_script_test.sh SOURCE_ROOT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root log=$work/log bin=$work/bin
failures=0

# Only these tools are on PATH, so that the machine's own sound server tools stay out of it.
mkdir -p "$bin"
for tool in bash env dirname sort xargs sha256sum cut cat find mkdir rm mv mktemp grep awk mkfifo; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
stub() { # stub PATH [BODY]: a program that logs its name and arguments, then runs BODY
  printf '#!/bin/bash\necho "%s $*" >>"%s"\n%s\n' "$(basename "$1")" "$log" "${2:-}" >"$1"
  chmod +x "$1"
}
# The page build leaves its output where the real one does (it runs in frontend/).
stub "$bin/npm" '[[ -z ${NPM_FAILS:-} ]] && mkdir -p dist && echo "<html></html>" >dist/index.html'
stub "$bin/ninja" '[[ -z ${NINJA_FAILS:-} ]]'

mkdir -p "$root"/scripts "$root"/build/linux "$root"/frontend/{src,tests,node_modules,dist}
cp "$source_root/scripts/run" "$root/scripts/run"
stub "$root/scripts/setup"
stub "$root/scripts/build"
echo "package-a" >"$root/scripts/packages.txt"
echo "#!/bin/sh" >"$root/scripts/fetch-debian-sources"
cat >"$root/scripts/standins.bash" <<EOF
launch_standins() { echo launch_standins >>"$log"; }
await_standins() { standins_addresses='{}' standins_cloud=loopback; }
stop_standins() { echo stop_standins >>"$log"; }
standins_json() { echo loopback; }
EOF
touch "$root/build/linux/build.ninja"
# KELM_FAILS makes it end with 1: "display" with GTK's warning that the display did not open,
# "display-once" so at its first start only, "display-kelm" with Kelm's own line alone (GTK's
# check says nothing), "other" for another reason after a normal start's lines, "chatty" after
# many warnings of its own.
stub "$root/build/linux/kelm" 'echo "kelm fake-microphone=${KELM_FAKE_MICROPHONE:-} page-built=${KELM_PAGE_BUILT:-}" >>"'"$log"'"
echo "kelm no-colour=${NO_COLOR:-} desktop-view=${KELM_DESKTOP_VIEW:-}" >>"'"$log"'"
once='"$work"'/display-failed-once
case ${KELM_FAILS:-} in
  display | display-once)
    if [[ $KELM_FAILS == display || ! -e $once ]]; then
      : >"$once"
      echo "(kelm:4244): Gtk-WARNING **: 09:13:36.204: cannot open display: :99" >&2
      exit 1
    fi ;;
  display-kelm) echo "Kelm cannot run: cannot open a display" >&2; exit 1 ;;
  chatty)
    for n in {1..25}; do echo "(kelm:4242): Gtk-WARNING **: 09:13:37.$n: warning $n" >&2; done
    exit 1 ;;
esac
# What the web engine'"'"'s libraries say on a machine without sound, beside a line of Kelm'"'"'s log.
echo "ALSA lib pcm.c:2664:(snd_pcm_open_noupdate) Unknown PCM default" >&2
echo "(WebKitWebProcess:4242): GLib-GObject-WARNING **: 09:13:35.868: object class '"'"'GstAppSrc'"'"' has no property named '"'"'automatic-eos'"'"'" >&2
echo "0:00:00.052 4242 0x55d0c0 WARN alsa conf.c:5700:snd_config_expand: alsalib error" >&2
echo "(kelm:4242): dbind-WARNING **: 09:13:36.001: Could not open X display" >&2
echo "** (WebKitWebProcess:4243): WARNING **: 09:13:36.102: dbus-launch failed to autolaunch D-Bus session" >&2
echo "AL lib: (EE) ALCplaybackAlsa_open: Could not open playback device '"'"'default'"'"': No such file or directory" >&2
echo "2026-12-16T09:14:20Z  INFO kelm_lib::exact::detector: Found Exact by process name" >&2
if [[ ${KELM_FAILS:-} == other ]]; then
  echo "(kelm:4242): Gtk-CRITICAL **: 09:13:37.310: gtk_widget_show: assertion '"'"'GTK_IS_WIDGET (widget)'"'"' failed" >&2
  echo "Kelm cannot run: the page could not be loaded" >&2
  exit 1
fi'
echo '{"lockfileVersion": 3}' >"$root/frontend/package-lock.json"
echo "export const a = 1;" >"$root/frontend/src/main.ts"
echo "test('a', () => {});" >"$root/frontend/tests/a.test.ts"
echo "<html></html>" >"$root/frontend/dist/index.html"
mkdir -p "$work/snd-none" "$work/snd-playback" "$work/snd-capture"
touch "$work/snd-playback/pcmC0D0p" "$work/snd-capture/pcmC0D0p" "$work/snd-capture/pcmC1D0c"

# start EXPECTED_STATUS [VAR=VALUE...] -- [ARGS...]: one start of scripts/run; its output and
# the stubs' log are kept in $out and $calls.
out="" calls=""
start() {
  local want=$1 status=0
  shift
  local vars=()
  while (($#)) && [[ $1 != -- ]]; do vars+=("$1"); shift; done
  shift
  : >"$log"
  out=$(env -i PATH="$bin" HOME="$work" DISPLAY=:99 KELM_ALSA_DEVICES="$work/snd-none" \
    "${vars[@]}" bash "$root/scripts/run" "$@" 2>&1) || status=$?
  calls=$(cat "$log")
  if [[ $status -ne $want ]]; then
    echo "FAIL scripts/run ended with $status, not $want: $out"
    failures=$((failures + 1))
    return 1
  fi
}
ran() { grep -qx -- "$1" <<<"$calls"; }
check() { # check NAME CONDITION (a shell expression)
  local name=$1
  shift
  if eval "$1"; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    echo "     calls: $(paste -sd'|' <<<"$calls" 2>/dev/null || echo "$calls")"
    echo "     output: $out"
    failures=$((failures + 1))
  fi
}
setup_ran() { grep -q '^setup' <<<"$calls"; }
page_built() { ran "npm run build --silent"; }
# The first words of the calls that match a pattern, in their order.
sequence() {
  local first rest words=()
  while read -r first rest; do [[ $first =~ ^($1)$ ]] && words+=("$first"); done <<<"$calls"
  echo "${words[*]}"
}
kelm_saw() { ran "kelm fake-microphone=$1 page-built=$2"; }

# ---- setup and the page build
start 0 -- &&
  check "a first start sets up what the demo needs and builds the page" 'ran "setup --demo" && page_built'
start 0 -- &&
  check "a second start sets up nothing and builds no page, and says the page is built" \
    '! setup_ran && ! page_built && kelm_saw 1 1'
start 0 -- && check "the native build still runs on every start (it is incremental)" \
  'ran "ninja -C $root/build/linux kelm"'
echo "export const a = 2;" >"$root/frontend/src/main.ts"
start 0 -- && check "a changed page source rebuilds the page only" 'page_built && ! setup_ran'
start 0 -- && check "... once" '! page_built'
echo "test('b', () => {});" >"$root/frontend/tests/a.test.ts"
start 0 -- && check "a changed page test rebuilds nothing" '! page_built && ! setup_ran'
mkdir -p "$root/frontend/test-results" "$root/frontend/build-harness"
echo "shot" >"$root/frontend/test-results/a.png"
echo "<html></html>" >"$root/frontend/build-harness/index.html"
start 0 -- && check "the tests' own output (their page build, their results) rebuilds nothing" '! page_built'
echo "export const b = 1;" >"$root/frontend/src/new.ts"
start 0 -- && check "a new page source rebuilds the page" page_built
echo '{"lockfileVersion": 3, "x": 1}' >"$root/frontend/package-lock.json"
start 0 -- && check "a changed lock file sets up again and rebuilds the page" 'setup_ran && page_built'
# The stand-ins run on the packages the setup may replace.
check "... the stand-ins started before it are stopped, and started again after the setup" \
  '[[ $(sequence "launch_standins|stop_standins|setup|ninja") == "launch_standins stop_standins setup launch_standins ninja"* ]]'
start 0 -- && check "a start that sets nothing up starts the stand-ins once, before the native build, and stops them at the end" \
  '[[ $(sequence "launch_standins|stop_standins|ninja") == "launch_standins ninja stop_standins" ]]'
echo "package-b" >>"$root/scripts/packages.txt"
start 0 -- && check "a changed package list sets up again" 'setup_ran && ! page_built'
rm -rf "$root/frontend/node_modules"
start 0 -- && check "missing front-end packages set up again" setup_ran
mkdir -p "$root/frontend/node_modules"
rm "$root/frontend/dist/index.html"
start 0 -- && check "a missing page output rebuilds the page" page_built
echo "export const a = 3;" >"$root/frontend/src/main.ts"
start 1 NPM_FAILS=1 -- && check "a failed page build starts no Kelm" '! grep -q "^kelm" <<<"$calls"'
start 0 -- && check "... and the next start builds the page again" page_built
stub "$root/scripts/setup" 'exit 1'
echo "package-c" >>"$root/scripts/packages.txt"
start 1 -- && check "a failed setup starts nothing more" '! page_built && ! grep -q "^kelm" <<<"$calls"'
stub "$root/scripts/setup"
start 0 -- && check "... and the next start sets up again" setup_ran

# ---- no display: the headless simulator is built in the program's place, then named
no_display_sim() {
  ran "ninja -C $root/build/linux kelm-sim" && ! grep -q -- " kelm$" <<<"$calls" &&
    ! grep -q "^kelm " <<<"$calls" && grep -q "build/linux/tools/kelm-sim/kelm-sim" <<<"$out"
}
start 1 DISPLAY= -- && check "no display: kelm-sim built (not the program), then named" no_display_sim
start 1 DISPLAY= NINJA_FAILS=1 -- &&
  check "no display, and kelm-sim does not build: the command that builds it is said, no simulator named" \
    'grep -q "scripts/build linux kelm-sim" <<<"$out" && ! grep -q "run Kelm headless" <<<"$out"'
rm "$root/build/linux/build.ninja"
start 1 DISPLAY= -- && check "no display on a tree never configured: the build script makes kelm-sim alone" \
  'ran "build linux kelm-sim" && ! ran "build linux kelm"'
touch "$root/build/linux/build.ninja"

# ---- Kelm's output
libraries_log=$root/build/linux/libraries.log
start 0 -- &&
  check "output to a pipe: Kelm's log without colour, the libraries' warnings in a file of their own; the view of the simulated desktop asked for" \
    'ran "kelm no-colour=1 desktop-view=1" && grep -q "INFO kelm_lib::exact::detector" <<<"$out" &&
     ! grep -qE "ALSA lib|GLib-GObject|dbind|alsalib|dbus-launch|AL lib" <<<"$out" && [[ $(grep -c . "$libraries_log") == 6 ]]'

# ---- a start that fails: what says why reaches the terminal; a display that did not open is
# tried once more, the stand-ins up across both starts; the previous start's library log is kept
# name | KELM_FAILS | scripts/run's status | Kelm's starts | lines the terminal shows (" && ")
# | lines it does not show
# in_out all|none PATTERNS: whether each of the patterns (split at " && ") matches a line of
# $out, or none does
in_out() {
  local want=$1 rest=$2 pattern
  while [[ -n $rest ]]; do
    pattern=${rest%% && *}
    [[ $rest == *" && "* ]] && rest=${rest#* && } || rest=""
    if grep -qE -- "$pattern" <<<"$out"; then
      [[ $want == all ]] || return 1
    else
      [[ $want == none ]] || return 1
    fi
  done
}
kelm_starts() { grep -c "^kelm fake-microphone=" <<<"$calls"; }
standins_around() { # launch once, every start of Kelm, then stop once
  local want=launch_standins
  for ((i = 0; i < $1; i++)); do want+=" kelm"; done
  [[ $(grep -E "^(launch_standins|stop_standins|kelm fake-microphone=)" <<<"$calls" | cut -d" " -f1 | paste -sd" ") == "$want stop_standins" ]]
}
earlier="an earlier start's line"
while IFS='|' read -r -u 3 name fails want starts shown hidden; do
  echo "$earlier" >"$libraries_log"
  rm -f "$work/display-failed-once"
  start "$want" KELM_FAILS="$fails" -- || continue
  check "$name" '[[ $(kelm_starts) == "$starts" ]] && in_out all "$shown" && in_out none "$hidden"'
  check "... the stand-ins up across it and stopped at the end; the earlier library log kept beside this one" \
    'standins_around "$starts" && [[ $(cat "$root/build/linux/libraries.previous.log") == "$earlier" ]] &&
     ! grep -q "$earlier" "$libraries_log"'
done 3<<'EOF'
GTK's display warning at each start: shown, one start more, then said plainly|display|1|2|^[(]kelm:4244[)]: Gtk-WARNING [*][*]: [0-9:.]+: cannot open display: :99$ && ^run: the display :99 did not open; Kelm starts once more$ && ^run: Kelm did not start: the display :99 did not open at the second start either$|
the display fails at the first start only: the second start runs|display-once|0|2|cannot open display: :99 && Kelm starts once more && INFO kelm_lib::exact::detector|did not start
Kelm's own line alone that the display did not open: tried once more|display-kelm|1|2|^Kelm cannot run: cannot open a display$ && Kelm starts once more && did not open at the second start either|
another failure: not tried again; the lines of Kelm's own process shown, not the other processes'|other|1|1|^run: Kelm ended with status 1 && Gtk-CRITICAL && dbind-WARNING.*Could not open X display && ^Kelm cannot run: the page could not be loaded$|starts once more && WebKitWebProcess && ALSA lib && alsalib && AL lib
many lines of its own: the last twenty shown, and where the rest are|chatty|1|1|the last 20 of 25 lines; all in .*/build/linux/libraries.log && warning 6$ && warning 25$|warning 5$ && starts once more
EOF
start 0 -- && check "a start that ends well keeps the failed one's library log beside its own" \
  'grep -q "warning 25" "$root/build/linux/libraries.previous.log" && [[ $(grep -c . "$libraries_log") == 6 ]]'

# ---- the microphone
no_pactl_fake() { kelm_saw 1 1 && grep -q "no microphone on this machine" <<<"$out"; }
start 0 -- && check "no ALSA capture node and no sound server: the fake microphone" no_pactl_fake
start 0 KELM_ALSA_DEVICES="$work/snd-playback" -- &&
  check "ALSA playback only: the fake microphone" 'kelm_saw 1 1'
start 0 KELM_ALSA_DEVICES="$work/snd-capture" -- &&
  check "an ALSA capture node: the real microphone" 'kelm_saw "" 1'
stub "$bin/pactl" 'printf "0\talsa_output.pci.analog-stereo.monitor\tmodule-alsa-card.c\ts16le 2ch 44100Hz\tIDLE\n"'
start 0 -- && check "a sound server with only monitor sources: the fake microphone" 'kelm_saw 1 1'
stub "$bin/pactl" 'printf "0\talsa_output.monitor\tm\ts16le\tIDLE\n1\talsa_input.usb-mic\tm\ts16le\tIDLE\n"'
start 0 -- && check "a sound server with an input source: the real microphone" 'kelm_saw "" 1'
stub "$bin/pactl" 'echo "Connection failure: Connection refused" >&2; exit 1'
start 0 -- && check "a sound server that does not answer: the fake microphone" 'kelm_saw 1 1'
start 0 KELM_FAKE_MICROPHONE=0 -- && check "a choice of the user's own stands" 'kelm_saw 0 1'
start 0 -- --no-stand-ins && check "--no-stand-ins leaves the environment as it is" 'kelm_saw "" 1'
rm "$bin/pactl"

# ---- the package lists: scripts/run's setup installs the demo's, the test command's all of them
# (the real setup and lists, with apt and dpkg stubbed: every package is missing)
setup_root=$work/setup-root
mkdir -p "$setup_root/scripts" "$setup_root/frontend"
cp "$source_root/scripts/setup" "$source_root/scripts/packages.txt" "$source_root/scripts/packages-test.txt" \
  "$setup_root/scripts/"
stub "$setup_root/scripts/fetch-debian-sources"
for tool in dpkg-query apt-get id; do stub "$bin/$tool" "$([[ $tool == id ]] && echo 'echo 0' || echo 'exit 1')"; done
stub "$bin/apt-get"
listed() { cat "$@" | grep -vE '^\s*(#|$)' | sort; }
asked() { grep '^apt-get install' <<<"$calls" | tr ' ' '\n' | grep -vE '^(apt-get|install|-y|-q|--no-install-recommends)$' | sort; }
run_setup() {
  : >"$log"
  out=$(env -i PATH="$bin" HOME="$work" bash "$setup_root/scripts/setup" "$@" 2>&1)
  calls=$(cat "$log")
}
run_setup --demo
check "scripts/setup --demo asks for the demo's list: the program's build, GTK/WebKitGTK and node" \
  '[[ $(asked) == "$(listed "$setup_root/scripts/packages.txt")" ]] &&
   grep -qx libwebkit2gtk-4.1-dev <<<"$(asked)" && grep -qx nodejs <<<"$(asked)"'
check "... and none of wine, mingw, NSIS, clang or chromium, nor the Debian sources" \
  '! grep -qiE "wine|mingw|nsis|clang|chromium" <<<"$(asked)" && ! grep -q "^fetch-debian-sources" <<<"$calls"'
run_setup
check "scripts/setup (the test command's) asks for both lists and fetches the Debian sources" \
  '[[ $(asked) == "$(listed "$setup_root/scripts/packages.txt" "$setup_root/scripts/packages-test.txt")" ]] &&
   grep -qx wine64 <<<"$(asked)" && grep -qx chromium <<<"$(asked)" && grep -q "^fetch-debian-sources" <<<"$calls"'
rm "$bin/dpkg-query" "$bin/apt-get" "$bin/id"

if ((failures)); then
  echo "run_script_test: $failures check(s) failed"
  exit 1
fi
echo "run_script_test: all checks passed"
