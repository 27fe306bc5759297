#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run its
# demo. Idempotent and quick when everything is present: apt-get update runs
# once, only when something is missing. Needs root (or sudo).
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  libwxgtk3.2-dev libwxsqlite3-3.2-dev libsqlite3-dev libcurl4-openssl-dev
  libmp3lame-dev libmicrohttpd-dev libxml2-dev libsdbus-c++-dev portaudio19-dev libasound2-dev libpulse-dev
  libx11-dev
  # transcripts: the speech decoder and its US English model
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  libgtest-dev libglib2.0-dev
  # the icon's larger sizes, rendered from its SVG
  librsvg2-bin
  # the update installer's signature check (OpenSSL)
  libssl-dev
  # the front end's runtime (tarnel-browser) and its audio playback
  libwxgtk-webview3.2-dev gstreamer1.0-plugins-good gstreamer1.0-libav
  # sanitizer and fuzz builds
  clang libclang-rt-14-dev
  # tests, peers and the demo
  dbus dbus-x11 locales nodejs openssl python3 python3-dbus python3-gi gir1.2-glib-2.0 sqlite3 sox
  # private sound servers for the tests of recording other applications:
  # PulseAudio, and PipeWire with its PulseAudio server and session manager
  pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
  # read speech with its reference texts, the decoder's command line and
  # the word error rate scorer (transcription tests and benchmark)
  pocketsphinx-testdata pocketsphinx sctk
  xvfb xauth trayer x11-apps x11-utils xdotool imagemagick xdg-utils openbox
  # the install and Debian package tests (validators, dpkg-shlibdeps)
  desktop-file-utils appstream man-db dpkg-dev file
  # browser tests, benchmark and screenshots of the front end's pages
  python3-selenium chromium chromium-driver
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# A locale whose decimal separator is a comma, for the tests of texts that
# must not follow it.
ensure_comma_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE.utf8' || $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_comma_locale
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_comma_locale
