#!/usr/bin/env bash
# The program's main job in a private demo HOME (build/demo-home), so nothing
# touches your own files. Without a display it runs under a virtual one and
# ends by itself after DEMO_SECONDS (default 15); with a display it runs until
# you quit it from its tray menu or run `build/tarnel exit`.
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
mkdir -p "$home/run" && chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
       XDG_RUNTIME_DIR="$home/run" LANG="${LANG:-C.UTF-8}" NO_AT_BRIDGE=1
data="$XDG_DATA_HOME/Tarnel"

"$root/build/tarnel" &
app=$!
trap '"$root/build/tarnel" exit >/dev/null 2>&1 || true; wait $app 2>/dev/null || true' EXIT
echo "Tarnel is running (pid $app); data folder: $data"

if [ -n "${TARNEL_DEMO_HEADLESS:-}" ]; then
  sleep "${DEMO_SECONDS:-15}"
  "$root/build/tarnel" exit
  wait $app || true
  trap - EXIT
  echo "--- $data/log.txt"
  cat "$data/log.txt"
else
  wait $app || true
  trap - EXIT
fi
