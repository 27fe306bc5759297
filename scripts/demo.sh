#!/usr/bin/env bash
# The program's main job in a private demo HOME (build/demo-home), so nothing
# touches your own files: Tarnel attaches to the Skype stand-in, which places
# a short call with two tones, and records a call of another application
# from a private sound server; the machine is associated with an account on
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

# A private sound server (PulseAudio, in the demo's runtime folder) with a
# null output for what you hear and a microphone fed from another null
# output: the call of another application is recorded from it.
sound=
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit=no \
    -L module-native-protocol-unix -L "module-null-sink sink_name=speakers" \
    -L "module-null-sink sink_name=micfeed" \
    -L "module-remap-source master=micfeed.monitor source_name=mic" >/dev/null 2>&1 &
  sound=$!
  for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink speakers && pactl set-default-source mic
fi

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
  kill $skype $service $sound 2>/dev/null || true
  wait $skype $service $sound 2>/dev/null || true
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

# A call of another application: with "record calls of other applications"
# on (through the local web API, as the settings page does it), a meeting
# client opens the microphone for 7 s while you speak (440 Hz) and hear the
# other side (1000 Hz); Tarnel records it from the sound server.
if [ -n "$sound" ]; then
  /usr/bin/python3 - "$data/Tarnel.db" <<'PY'
import http.client, math, os, sqlite3, struct, subprocess, sys, tempfile, time, urllib.parse
with open(os.path.join(os.environ["XDG_RUNTIME_DIR"], "Tarnel", "web-api")) as f:
    address = urllib.parse.urlsplit(f.read().strip())
key = urllib.parse.parse_qs(address.query)["k"][0]
connection = http.client.HTTPConnection("127.0.0.1", address.port, timeout=10)
connection.request("GET", "/config?" + urllib.parse.urlencode({"a": "sap", "ra": 1, "an": "", "cb": "show", "k": key}))
connection.getresponse().read()

def tone(frequency, seconds=12):
    data = struct.pack("<%dh" % (16000 * seconds), *(round(8000 * math.sin(2 * math.pi * frequency * n / 16000))
                                                      for n in range(16000 * seconds)))
    samples = tempfile.TemporaryFile()
    samples.write(data)
    samples.seek(0)
    return samples

players = [subprocess.Popen(["pacat", "--playback", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                             "-d", sink], stdin=tone(frequency), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
           for sink, frequency in (("micfeed", 440), ("speakers", 1000))]
meeting = subprocess.Popen(["parecord", "--raw", "--client-name=Meeting App", "/dev/null"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(7)
meeting.terminate()
meeting.wait()
for player in players:
    player.kill()
    player.wait()
db = sys.argv[1]
for _ in range(300):
    with sqlite3.connect(db) as c:
        row = c.execute("SELECT name, ext, duration FROM records WHERE name LIKE 'Meeting App call, %'").fetchone()
    if row and row[1] == "mp3":
        break
    time.sleep(0.1)
if not row:
    sys.exit("The call of Meeting App was not recorded; see the log")
print("Another application's call, recorded from the sound server: %s.%s, %d s" % row)
PY
else
  echo "(No PulseAudio here: the call of another application is left out.)"
fi

if [ -z "${TARNEL_DEMO_HEADLESS:-}" ]; then
  echo "Tarnel keeps running: choose Browser in its tray menu or toolbar to see the library;"
  echo "quit it from its tray menu or run: build/tarnel exit"
  wait $app || true
  exit 0
fi

# The library in its window, as a user opens it: the toolbar (brought up by
# starting Tarnel again) and its Browser button (the fourth of its five),
# then a picture of the virtual screen.
toolbar=
for _ in $(seq 1 50); do
  toolbar=$(xdotool search --onlyvisible --name '^Tarnel Toolbar$' | head -n 1 || true)
  [ -n "$toolbar" ] && break
  "$root/build/tarnel" >/dev/null 2>&1 || true
  sleep 0.2
done
eval "$(xdotool getwindowgeometry --shell "$toolbar")"
xdotool mousemove --window "$toolbar" --sync $((WIDTH * 7 / 10)) 20 click 1
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name '^Tarnel Browser$' >/dev/null && break
  sleep 0.2
done
sleep 4  # the page asks for its rows and shows them
/usr/bin/import -window root "$home/library.png"
echo "The library window as it shows the recording: $home/library.png"
