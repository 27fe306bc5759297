#!/usr/bin/env bash
# Photographs the desktop windows (toolbar, popup, tray icon and menu, HTML
# message windows, the configuration dialog's pages) on a virtual display
# with a window manager and a system tray, and writes the pictures to
# docs/screenshots/.
#
#   scripts/screenshots.sh [build folder]      (default: build)
#
# Each window is shown in its state by the gallery program built from
# tests/gui (target tarnel_ui_gallery). Debian packages: xvfb, trayer,
# imagemagick, and openbox for window frames (without it the windows are
# photographed without frames). The front end's pages are photographed in
# headless Chromium (chromium, chromium-driver, python3-selenium) by
# scripts/page_screenshots.py, with the program built in the build folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
gallery=$build/tests/gui/tarnel_ui_gallery
out=$root/docs/screenshots
import=/usr/bin/import      # ImageMagick's; another "import" may come first in PATH
convert=/usr/bin/convert

cmake --build "$build" --target tarnel_ui_gallery tarnel -j2 >/dev/null
export TARNEL_BIN=$build/tarnel
mkdir -p "$out"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A private home, so nothing of the user's desktop settings is read or written.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LANG=C.UTF-8
export TARNEL_SERVICE_URL=${TARNEL_SERVICE_URL:-https://www.tarnel.com}

display=
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "no free display number" >&2; exit 1; }
export DISPLAY=$display

Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
socket=/tmp/.X11-unix/X${DISPLAY#:}
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { echo "Xvfb did not start" >&2; exit 1; }
sleep 0.5
# A calm desktop colour behind the windows.
"$convert" -size 1024x768 xc:'#5a7d96' "$work/desktop.png"
/usr/bin/display -window root "$work/desktop.png" 2>/dev/null || true

if command -v openbox >/dev/null; then
    openbox >"$work/openbox.log" 2>&1 &
    pids+=($!)
    sleep 1
fi
# The tray: a panel at the bottom right that reserves its strip of the screen.
trayer --edge bottom --align right --widthtype pixel --width 60 --heighttype pixel --height 28 \
       --SetDockType true --SetPartialStrut true --transparent false --tint 0xdcdcdc \
       --expand false --padding 4 >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1

# shoot <scene> <file>: runs the gallery, waits until it reports the area to
# capture, photographs that area of the screen.
shoot() {
    local scene=$1 file=$2 line=
    "$gallery" "$scene" >"$work/$scene.out" 2>"$work/$scene.err" &
    local pid=$!
    for _ in $(seq 200); do
        line=$(grep -m1 '^READY' "$work/$scene.out" || true)
        [ -n "$line" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$line" ]; then
        echo "scene $scene did not come up:" >&2
        cat "$work/$scene.err" >&2
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    read -r _ x y w h <<<"$line"
    "$import" -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$file"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "  $out/$file"
}

echo "Screenshots:"
shoot toolbar-idle toolbar-idle.png
shoot toolbar-recording toolbar-recording.png
shoot popup-finished popup-finished.png
shoot tray-disconnected tray-disconnected.png
shoot tray-connected tray-connected.png
shoot tray-recording tray-recording.png
shoot tray-menu tray-menu.png
shoot tray-menu-without-skype tray-menu-without-skype.png
shoot toolbar-without-skype toolbar-without-skype.png
shoot about about.png
shoot skype-access skype-access.png
shoot install-skype install-skype.png
shoot upload-warning upload-warning.png
for page in general update recording association advanced contacts; do
    shoot config-$page config-$page.png
done

# The front end's pages, in headless Chromium against the real program.
echo "Pages:"
dbus-run-session -- /usr/bin/python3 "$root/scripts/page_screenshots.py" "$out"

# The three tray states side by side, enlarged so the badges can be seen.
"$convert" "$out/tray-disconnected.png" "$out/tray-connected.png" "$out/tray-recording.png" \
    -scale 400% -bordercolor '#5a7d96' -border 8 +append "$out/tray-states.png"
echo "  $out/tray-states.png"
