#!/usr/bin/env bash
# Runs build/bench/sound_server_bench against a private PulseAudio server
# (null outputs, the microphone a remapped monitor) with a tone playing into
# each side for the whole run, then takes the server down.
# Usage: bash bench/sound_server_bench.sh [--seconds N] [--rounds N]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runtime="$(mktemp -d)"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime" HOME="$runtime"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L module-native-protocol-unix -L "module-null-sink sink_name=speakers" \
  -L "module-null-sink sink_name=micfeed" \
  -L "module-remap-source master=micfeed.monitor source_name=mic" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink speakers
pactl set-default-source mic

# Endless tones (sox writes raw 16 kHz samples as the players take them).
play_tone() {  # sink, frequency
  sox -n -t raw -r 16000 -e signed -b 16 -c 1 - synth 100000 sine "$2" 2>/dev/null \
    | pacat --playback --raw --format=s16le --rate=16000 --channels=1 -d "$1"
}
play_tone speakers 1000 &
pids+=($!)
play_tone micfeed 440 &
pids+=($!)
"$root/build/bench/sound_server_bench" "$@"
