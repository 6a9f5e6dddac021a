# Sourced by the installer tests: the Wine prefix's registry, folders and processes,
# looked at and changed through the prefix's own tools, so that nothing that runs in
# another prefix, or outside Wine, is touched. $run is the command that runs a Windows
# program in the prefix. Wine's tasklist lists nothing; its wmic lists the names, in
# UTF-16.
fail() { echo "FAILED: $*" >&2; exit 1; }
# Under set -e a failed command (a folder asked of a prefix that is still starting, say)
# would end the test without a word: name it.
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
windows_path() { "$run" cmd.exe /c "echo $1" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }
reg_value() { "$run" reg.exe query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
reg_exists() { "$run" reg.exe query "$1" >/dev/null 2>&1; }
gone() { ! reg_exists "$1"; }
running() {
  "$run" wmic.exe process get name 2>/dev/null | tr -d '\000\r' |
    awk -v name="$1" 'tolower($1) == tolower(name) { found = 1 } END { exit !found }'
}
stopped() { ! running "$1"; }
end_program() { "$run" taskkill.exe /F /IM qova-pos.exe >/dev/null 2>&1; }
# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
