#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#  1. the whole suite (unit, GUI under Xvfb, end-to-end with the peers);
#  2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer,
#     and the GUI tests under AddressSanitizer;
#  3. the threaded tests under ThreadSanitizer;
#  4. each fuzz target for a short while.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

"$root/scripts/install-deps.sh"
export LANG=C.UTF-8 LC_ALL=C.UTF-8

step() { printf '\n==== %s ====\n' "$*"; }

# Every ctest run's summary is kept, so the script can end with the totals.
summaries=$(mktemp)
trap 'rm -f "$summaries"' EXIT
run_ctest() {
  local dir=$1
  shift
  local out="$dir/ctest-output.txt"
  (cd "$dir" && ctest --no-tests=error --output-on-failure "$@") | tee "$out"
  grep -E "tests passed, [0-9]+ tests failed out of" "$out" >> "$summaries"
}

step "build"
"$root/scripts/build.sh" "$root/build"
step "all tests"
run_ctest build -j"$jobs" --timeout 600

supp="$root/tests/sanitizers"
step "unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/scripts/build.sh" "$root/build-asan" -DTARNEL_SANITIZE=address -DTARNEL_CORE_ONLY=ON
ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:suppressions=$supp/asan.supp" \
LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  run_ctest build-asan -L unit -j"$jobs" --timeout 600

step "GUI tests under AddressSanitizer + UndefinedBehaviorSanitizer"
# The toolkit's own allocations are not freed at exit: leaks are not checked.
cmake -S "$root" -B "$root/build-asan-gui" -G Ninja -DTARNEL_SANITIZE=address >/dev/null
cmake --build "$root/build-asan-gui" -j"$jobs" --target ui_gui_tests
ASAN_OPTIONS="abort_on_error=1:detect_leaks=0:suppressions=$supp/asan.supp" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  run_ctest build-asan-gui -R '^ui_gui_tests$' --timeout 600

step "threaded tests under ThreadSanitizer"
"$root/scripts/build.sh" "$root/build-tsan" -DTARNEL_SANITIZE=thread -DTARNEL_CORE_ONLY=ON
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
  run_ctest build-tsan -L threaded -j"$jobs" --timeout 900

if [ -f "$root/fuzz/CMakeLists.txt" ]; then
  step "fuzz targets"
  "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-30}"
fi

# The totals of the three runs, as one line.
awk '{ total += $NF; failed += $4 } END { printf "\nall runs: %d passed, %d failed\n", total - failed, failed }' "$summaries"
