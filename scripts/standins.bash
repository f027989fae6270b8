# Sourced by scripts/run and scripts/test-desktop: starts the loopback stand-ins of
# frontend/tests/standins (cloud, relay, object store, speech, language model) with keys of
# this run only, and exports what points the page and the native side at them:
# KELM_PAGE_SETTINGS, DEEPGRAM_API_KEY, LLM_PROVIDER, GEMINI_API_KEY and GEMINI_API_BASE.
# The stand-ins read their standard input from a pipe whose write end is the descriptor in
# $standins_hold; they stop when its last holder (the shell and every program started from it
# while it is open) is gone, however that ends. Their addresses, one JSON line, are in
# $standins_addresses; each login link the cloud mails is a {"mail": {email, link}} line of
# $1/standins.out and a line on standard error.

# standins_json JSON KEY... -> the member's text (other values as JSON)
standins_json() {
  node -e 'let d = JSON.parse(process.argv[1]); for (const k of process.argv.slice(2)) d = d?.[k]; console.log(typeof d === "string" ? d : JSON.stringify(d ?? ""));' "$@"
}

# start_standins FOLDER [MORE serve.mjs ARGUMENTS...]
start_standins() {
  local folder=$1 frontend speech_key model_key
  shift
  frontend=$(cd "$(dirname "${BASH_SOURCE[0]}")/../frontend" && pwd)
  speech_key=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  model_key=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  exec {standins_hold}> >(cd "$frontend" &&
    exec node tests/standins/serve.mjs --speech-key "$speech_key" --model-key "$model_key" \
      --until-stdin-ends "$@" >"$folder/standins.out")
  standins_addresses=""
  for _ in $(seq 1 200); do
    standins_addresses=$(grep -m1 '"pageSettings"' "$folder/standins.out" 2>/dev/null || true)
    [[ -n $standins_addresses ]] && break
    sleep 0.1
  done
  [[ -n $standins_addresses ]] || { echo "the stand-ins did not start" >&2; return 1; }
  export KELM_PAGE_SETTINGS DEEPGRAM_API_KEY LLM_PROVIDER GEMINI_API_KEY GEMINI_API_BASE
  KELM_PAGE_SETTINGS=$(standins_json "$standins_addresses" pageSettings)
  DEEPGRAM_API_KEY=$speech_key
  LLM_PROVIDER=gemini
  GEMINI_API_KEY=$model_key
  GEMINI_API_BASE=$(standins_json "$standins_addresses" modelApiBase)
}

# stop_standins: closes this shell's end of their input.
stop_standins() {
  if [[ -n ${standins_hold:-} ]]; then
    exec {standins_hold}>&-
    standins_hold=""
  fi
}
