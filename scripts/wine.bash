# Sourced by every script that runs wine. Quiet; no offers to install Wine's .NET and browser
# engines (a dialog on the display would wait for ever); and no menu entries, icons or file
# associations written outside the prefix (winemenubuilder off): a test writes into its prefix
# only.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"

# register_webview2_standin DLL: the stand-in runtime (tests/e2e/webview2) put where the
# runtime's updater would record a runtime for this user; the stand-in writes its call log to
# C:\kelm-standin\calls.log.
register_webview2_standin() {
  local stable='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' version=130.0.2849.80
  local folder=$WINEPREFIX/drive_c/kelm-standin/$version/EBWebView/x64
  mkdir -p "$folder"
  cp "$1" "$folder/EmbeddedBrowserWebView.dll"
  wine reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\$stable" /v pv /t REG_SZ \
    /d "$version" /f </dev/null >/dev/null 2>&1
  wine reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\$stable" /v EBWebView \
    /t REG_SZ /d "C:\\kelm-standin\\$version" /f /reg:32 </dev/null >/dev/null 2>&1
  export KELM_STANDIN_LOG='C:\kelm-standin\calls.log'
  export KELM_STANDIN_OUT='C:\kelm-standin'
}
