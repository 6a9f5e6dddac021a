#!/usr/bin/env bash
# Runs a Windows test program (through the build's wine-run.sh) with three COM ports that
# Wine maps to socat pseudo-terminals:
#   QOVA_COM_PRINTER   one end of a pair, the printer's port;
#   QOVA_COM_READER    the pair's other end, where the test reads what arrived;
#   QOVA_COM_VANISHING a port whose far end takes 4 KiB and then goes away.
# Wine reads its port map when its services start, so the prefix's wineserver is
# restarted around the run (the test must run alone). Everything made here is undone
# at the end: the socat processes started here, the registry values, the port links.
# Usage: with_wine_com_ports.sh WINE_RUN PROGRAM [ARGS...]   (WINEPREFIX set)
set -euo pipefail
run=$1
shift
: "${WINEPREFIX:?}"
export WINEPREFIX

# Ports far above any a machine has, and at 10 and over, which need the device namespace.
ports=(COM41 COM42 COM43)
work=$(mktemp -d "${TMPDIR:-/tmp}/qova-com.XXXXXX")
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for port in "${ports[@]}"; do
    "$run" reg delete 'HKLM\Software\Wine\Ports' /v "$port" /f >/dev/null 2>&1 || true
    rm -f "$WINEPREFIX/dosdevices/${port,,}"
  done
  # A fresh wineserver without the ports, as the other tests expect to find one.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  "$run" cmd.exe /c "exit 0" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

socat pty,raw,echo=0,link="$work/printer" pty,raw,echo=0,link="$work/reader" &
pids+=($!)
socat pty,raw,echo=0,link="$work/vanishing" SYSTEM:'head -c 4096 >/dev/null' &
pids+=($!)
for _ in $(seq 100); do
  [[ -e $work/printer && -e $work/reader && -e $work/vanishing ]] && break
  sleep 0.05
done

"$run" reg add 'HKLM\Software\Wine\Ports' /v "${ports[0]}" /d "$work/printer" /f >/dev/null
"$run" reg add 'HKLM\Software\Wine\Ports' /v "${ports[1]}" /d "$work/reader" /f >/dev/null
"$run" reg add 'HKLM\Software\Wine\Ports' /v "${ports[2]}" /d "$work/vanishing" /f >/dev/null
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

QOVA_COM_PRINTER=${ports[0]} QOVA_COM_READER=${ports[1]} QOVA_COM_VANISHING=${ports[2]} "$run" "$@"
