#!/usr/bin/env bash
# The program's main job in a private demo HOME (build/demo-home), so nothing
# touches your own files: Tarnel attaches to the Skype stand-in, which places
# a short call with two tones; the machine is associated with an account on
# the online-service stand-in; the demo prints where the recording is, its
# row in the library, how the local web API lists it, and its upload. Without
# a display it runs under a virtual one, opens the library window at the end,
# saves a picture of it (build/demo-home/library.png) and ends; with a
# display Tarnel keeps running until you quit it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"

# Re-enter under a private session bus and, when needed, a virtual display.
if [ -z "${TARNEL_DEMO_INNER:-}" ]; then
  export TARNEL_DEMO_INNER=1
  if [ -z "${DISPLAY:-}" ]; then
    export TARNEL_DEMO_HEADLESS=1
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
  fi
  exec dbus-run-session -- "$0" "$@"
fi

home="$root/build/demo-home"
rm -rf "$home"
mkdir -p "$home/run" "$home/Documents" && chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
       XDG_RUNTIME_DIR="$home/run" LANG="${LANG:-C.UTF-8}" NO_AT_BRIDGE=1
data="$XDG_DATA_HOME/Tarnel"
recordings="$home/Documents/My Tarnels"

# The online service's stand-in keeps the demo account; Tarnel talks to it.
mkdir -p "$home/service"
/usr/bin/python3 "$root/peers/service/service_standin.py" --quiet --port-file "$home/service/port" \
  --storage "$home/service" --account demo@example.com:demo >/dev/null &
service=$!
for _ in $(seq 1 100); do [ -s "$home/service/port" ] && break; sleep 0.1; done
export TARNEL_SERVICE_URL="http://127.0.0.1:$(cat "$home/service/port")"

# The Skype stand-in plays Skype: about 3 s after Tarnel attaches, Alice Smith
# calls for 6 s; her side is a 1000 Hz tone, yours a 440 Hz tone.
/usr/bin/python3 "$root/peers/skype/skype_standin.py" --quiet --user demo.user \
  --call "Alice Smith" --call-delay 3 --duration 6 --mic-tone 440 --speaker-tone 1000 &
skype=$!
"$root/build/tarnel" &
app=$!
cleanup() {
  "$root/build/tarnel" exit >/dev/null 2>&1 || true
  wait $app 2>/dev/null || true
  kill $skype $service 2>/dev/null || true
  wait $skype $service 2>/dev/null || true
}
trap cleanup EXIT
echo "Tarnel is running (pid $app) with the Skype and online-service stand-ins; data folder: $data"

# The machine is associated with the demo account, with automatic upload, the
# way the browser front end does it: through the local web API.
/usr/bin/python3 - <<'PY'
import hashlib, http.client, os, time, urllib.parse
path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "Tarnel", "web-api")
for _ in range(200):
    if os.path.exists(path):
        break
    time.sleep(0.05)
with open(path) as f:
    address = urllib.parse.urlsplit(f.read().strip())
key = urllib.parse.parse_qs(address.query)["k"][0]
query = urllib.parse.urlencode({"a": "sa", "un": "demo@example.com", "pw": hashlib.sha1(b"demo").hexdigest(),
                                "uc": 1, "cb": "show", "k": key})
connection = http.client.HTTPConnection("127.0.0.1", address.port, timeout=20)
connection.request("GET", "/config?" + query)
print("Associated through the local web API: " + connection.getresponse().read().decode("utf-8"))
PY
echo "Waiting for the demo call to be recorded..."

# The recording is written as a WAV file, then converted to MP3 (the default
# format); the demo waits for the MP3.
for _ in $(seq 1 120); do
  file=$(ls "$recordings"/*,*.mp3 2>/dev/null | head -n 1 || true)
  [ -n "$file" ] && break
  sleep 0.5
done
if [ -z "${file:-}" ]; then
  echo "No recording appeared; see $data/log.txt" >&2
  exit 1
fi
sleep 1
/usr/bin/python3 - "$file" "$data/Tarnel.db" <<'PY'
import os, sqlite3, sys
path, db = sys.argv[1], sys.argv[2]
print("Recording: %s" % path)
print("  MP3, %d bytes; the WAV it was made from is gone: %s" % (
    os.path.getsize(path), not os.path.exists(path[:-4] + ".wav")))
with sqlite3.connect(db) as c:
    c.row_factory = sqlite3.Row
    for row in c.execute("SELECT id, name, path, ext, size, userhandle, timestamp, duration, type, tags FROM records"):
        print("Library row: " + ", ".join("%s=%r" % (k, row[k]) for k in row.keys()))

# The same record as the browser front end sees it, through the local web
# API (its address and this run's key are in the runtime folder).
import http.client, urllib.parse
with open(os.path.join(os.environ["XDG_RUNTIME_DIR"], "Tarnel", "web-api")) as f:
    address = urllib.parse.urlsplit(f.read().strip())
key = urllib.parse.parse_qs(address.query)["k"][0]
connection = http.client.HTTPConnection("127.0.0.1", address.port, timeout=10)
connection.request("GET", "/records?a=l&nr=10&cb=show&k=" + key)
print("The local web API lists it (GET http://127.0.0.1:%d/records?a=l&nr=10&cb=show&k=...):" % address.port)
print("  " + connection.getresponse().read().decode("utf-8"))
PY

# Uploaded to the online account (here: the stand-in) once converted.
/usr/bin/python3 - "$data/Tarnel.db" "$file" <<'PY'
import json, os, sqlite3, sys, time, urllib.request
db, path = sys.argv[1], sys.argv[2]
for _ in range(300):
    with sqlite3.connect(db) as c:
        row = c.execute("SELECT uploaded, file_id FROM records").fetchone()
    if row and row[0] == 1:
        break
    time.sleep(0.1)
control = os.environ["TARNEL_SERVICE_URL"] + "/_control/"
uploads = json.load(urllib.request.urlopen(control + "uploads"))
if not row or row[0] != 1 or not uploads:
    sys.exit("The recording was not uploaded; see the log")
data = urllib.request.urlopen(control + "uploads/1").read()
with open(path, "rb") as f:
    same = f.read() == data
print("Uploaded to the online account as file id %s: %d bytes, the same as the MP3: %s" % (row[1], len(data), same))
PY

if [ -z "${TARNEL_DEMO_HEADLESS:-}" ]; then
  echo "Tarnel keeps running: choose Browser in its tray menu or toolbar to see the library;"
  echo "quit it from its tray menu or run: build/tarnel exit"
  wait $app || true
  exit 0
fi

# The library in its window, as a user opens it: the toolbar's Browser
# button (the fourth of its five), then a picture of the virtual screen.
toolbar=$(xdotool search --onlyvisible --name '^Tarnel Toolbar$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$toolbar")"
xdotool mousemove --window "$toolbar" --sync $((WIDTH * 7 / 10)) 20 click 1
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name '^Tarnel Browser$' >/dev/null && break
  sleep 0.2
done
sleep 4  # the page asks for its rows and shows them
/usr/bin/import -window root "$home/library.png"
echo "The library window as it shows the recording: $home/library.png"
