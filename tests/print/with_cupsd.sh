#!/bin/sh
# Runs a command against a private cupsd that listens only on its own Unix socket. Raw
# queues: "Struk_Raw", whose jobs go to a TCP capture port on loopback that the command
# opens; "Menolak", which refuses jobs; "Mati", a printer switched off (a loopback port
# where nothing listens until the command listens there); "Dijeda", paused. The cupsd
# started here is stopped here. The command sees CUPS_SERVER, QOVA_CUPS_CAPTURE_PORT and
# QOVA_CUPS_OFF_PORT.
set -eu
dir=$(mktemp -d /tmp/qova-cups.XXXXXX)
chmod 755 "$dir"
port=$((47900 + $$ % 80))
off_port=$((port + 100))
mkdir -p "$dir/etc" "$dir/spool" "$dir/tmp" "$dir/cache" "$dir/state" "$dir/log"
chgrp lp "$dir/spool" "$dir/tmp" "$dir/cache" 2>/dev/null || true
chmod 0770 "$dir/spool" "$dir/tmp" "$dir/cache"
cat > "$dir/etc/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat > "$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerBin /usr/lib/cups
DataDir /usr/share/cups
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
Printcap $dir/printcap
User lp
Group lp
SystemGroup root
Sandboxing Relaxed
CONF
cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" &
cupsd_pid=$!
cleanup() {
  kill "$cupsd_pid" 2>/dev/null || true
  wait "$cupsd_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
export CUPS_SERVER="$dir/cups.sock"
tries=0
# lpstat -r answers 0 whether or not the scheduler runs; its words tell.
until [ -S "$CUPS_SERVER" ] && lpstat -r 2>/dev/null | grep -q "scheduler is running"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then echo "cupsd did not start:" >&2; cat "$dir/log/error_log" >&2 || true; exit 1; fi
  sleep 0.1
done
# Raw queues are deprecated in CUPS 2.4 and lpadmin says so; the warning is expected.
lpadmin -p Struk_Raw -v "socket://127.0.0.1:$port" -E 2>&1 | grep -v -i "deprecated" >&2 || true
lpadmin -p Menolak -v "socket://127.0.0.1:1" -E 2>&1 | grep -v -i "deprecated" >&2 || true
cupsreject Menolak
lpadmin -p Mati -v "socket://127.0.0.1:$off_port" -E 2>&1 | grep -v -i "deprecated" >&2 || true
lpadmin -p Dijeda -v "socket://127.0.0.1:$port" -E 2>&1 | grep -v -i "deprecated" >&2 || true
cupsdisable Dijeda
if ! lpstat -p Struk_Raw >/dev/null 2>&1; then
  echo "the test queue could not be created:" >&2
  cat "$dir/log/error_log" >&2 2>/dev/null || true
  exit 1
fi
export QOVA_CUPS_CAPTURE_PORT="$port" QOVA_CUPS_OFF_PORT="$off_port"
status=0
"$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- cupsd error_log" >&2
  cat "$dir/log/error_log" >&2 2>/dev/null || true
  lpstat -t >&2 2>/dev/null || true
fi
exit "$status"
