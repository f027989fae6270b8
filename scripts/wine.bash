# Sourced by every script that runs wine. Quiet; no offers to install Wine's .NET and browser
# engines (a dialog on the display would wait for ever); and no menu entries, icons or file
# associations written outside the prefix (winemenubuilder off): a test writes into its prefix
# only.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
