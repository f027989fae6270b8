# Sourced by scripts/run and scripts/test-desktop: starts the loopback stand-ins of
# frontend/tests/standins (cloud, relay, object store, speech, language model) with keys of
# this run only, and exports what points the page and the native side at them:
# KELM_PAGE_SETTINGS, DEEPGRAM_API_KEY, LLM_PROVIDER, GEMINI_API_KEY and GEMINI_API_BASE.
# The stand-ins read their standard input from a pipe whose write end is the descriptor in
# $standins_hold; they stop when its last holder (the shell and every program started from it
# while it is open) is gone, however that ends. Their addresses, one JSON line, are in
# $standins_addresses; each login link the cloud mails is a {"mail": {email, link}} line of
# $1/standins.out and a line on standard error.

# standins_json JSON KEY... -> the member's text (other values as JSON); a KEY with dots names
# a member of a member (mail.link). One line for each KEY.
standins_json() {
  node -e 'const d = JSON.parse(process.argv[1]); for (const path of process.argv.slice(2)) { const v = path.split(".").reduce((o, k) => o?.[k], d); console.log(typeof v === "string" ? v : JSON.stringify(v ?? "")); }' "$@"
}

# start_standins FOLDER [MORE serve.mjs ARGUMENTS...]: launch_standins, then await_standins.
start_standins() {
  launch_standins "$@"
  await_standins
}

# launch_standins FOLDER [MORE serve.mjs ARGUMENTS...]: starts them and returns at once, so that
# the caller can do other work while node starts; $standins_pid is node's.
launch_standins() {
  local folder=$1 frontend
  shift
  frontend=$(cd "$(dirname "${BASH_SOURCE[0]}")/../frontend" && pwd)
  standins_out=$folder/standins.out
  standins_speech_key=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  standins_model_key=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  : >"$standins_out"
  exec {standins_hold}> >(cd "$frontend" &&
    exec node tests/standins/serve.mjs --speech-key "$standins_speech_key" \
      --model-key "$standins_model_key" --until-stdin-ends "$@" >"$standins_out")
  standins_pid=$!
}

# await_standins: waits for the addresses of the stand-ins launch_standins started and exports
# what points at them; $standins_cloud is the cloud's address.
await_standins() {
  local fields=()
  standins_addresses=""
  # Read and paused in bash itself: a grep and a sleep started at each look cost a loaded machine
  # more than the look. The pause is a read with a time-out from a pipe nobody writes to. A bound
  # far past node's start on a loaded machine, not a measurement.
  local line nap
  exec {nap}<> <(:)
  for _ in $(seq 1 3000); do
    while IFS= read -r line; do
      [[ $line == *'"pageSettings"'* ]] && { standins_addresses=$line; break; }
    done <"$standins_out"
    [[ -n $standins_addresses ]] && break
    # Ended without their addresses (a setting refused, say): their error is on standard error.
    kill -0 "$standins_pid" 2>/dev/null || break
    read -r -t 0.02 -u "$nap" _ || true
  done
  exec {nap}<&-
  [[ -n $standins_addresses ]] || { echo "the stand-ins did not start" >&2; return 1; }
  # Read from the line itself: a node to read it takes a second of a loaded machine. The line is
  # serve.mjs's own (plain addresses, the page's settings a flat object); one of another shape
  # is read by node.
  local page='"pageSettings":(\{[^{}]*\})' model='"modelApiBase":"([^"]*)"' cloud='"cloud":"([^"]*)"'
  if [[ $standins_addresses =~ $page ]]; then
    fields=("${BASH_REMATCH[1]}")
    [[ $standins_addresses =~ $model ]] && fields+=("${BASH_REMATCH[1]}")
    [[ $standins_addresses =~ $cloud ]] && fields+=("${BASH_REMATCH[1]}")
  fi
  ((${#fields[@]} == 3)) ||
    mapfile -t fields < <(standins_json "$standins_addresses" pageSettings modelApiBase cloud)
  export KELM_PAGE_SETTINGS DEEPGRAM_API_KEY LLM_PROVIDER GEMINI_API_KEY GEMINI_API_BASE
  KELM_PAGE_SETTINGS=${fields[0]}
  DEEPGRAM_API_KEY=$standins_speech_key
  LLM_PROVIDER=gemini
  GEMINI_API_KEY=$standins_model_key
  GEMINI_API_BASE=${fields[1]}
  standins_cloud=${fields[2]}
}

# stop_standins: closes this shell's end of their input.
stop_standins() {
  if [[ -n ${standins_hold:-} ]]; then
    exec {standins_hold}>&-
    standins_hold=""
  fi
}
