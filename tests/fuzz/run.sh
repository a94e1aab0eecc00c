#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (a project of their own, apart from the GCC build) and
# runs each for a fixed time, starting from the seeds in corpus/<target>/.
#
#   tests/fuzz/run.sh [--build-dir DIR] [--seconds N] [--seed N] [--jobs N] [--build-only|--no-build] [target...]
#
# Defaults: build-fuzz/ at the top of the tree, 10 s each, every target, a random seed. Longer
# runs: --seconds 600. CTest passes --seed 1, so a CI run mutates the same way every time.
# New inputs that grow the coverage go to DIR/corpus/<target>/ (kept between runs); a crash leaves
# its input in DIR/artifacts/ and makes this script fail.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

build_dir="$root/build-fuzz"
seconds=10
seed=0
jobs="$(nproc)"
build=1
run=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --build-only) run=0; shift ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  targets=(midi_routing slot_configs release_feed state_file tempo_text)
fi

if [ "$build" -eq 1 ]; then
  cxx="$(command -v clang++-14 || command -v clang++ || true)"
  cc="$(command -v clang-14 || command -v clang || true)"
  if [ -z "$cxx" ] || [ -z "$cc" ]; then
    echo "clang is not installed (packages clang, libclang-rt-14-dev)" >&2
    exit 1
  fi
  if [ ! -f "$build_dir/build.ninja" ]; then
    mkdir -p "$build_dir"
    CC="$cc" CXX="$cxx" cmake -S "$here" -B "$build_dir" -G Ninja > "$build_dir/configure.log" 2>&1 ||
      { cat "$build_dir/configure.log" >&2; exit 1; }
  fi
  cmake --build "$build_dir" -j "$jobs"
fi

[ "$run" -eq 1 ] || exit 0

status=0
for target in "${targets[@]}"; do
  binary="$build_dir/${target}_fuzz"
  if [ ! -x "$binary" ]; then
    echo "$binary is not built" >&2
    exit 1
  fi
  corpus="$build_dir/corpus/$target"
  artifacts="$build_dir/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "$here/corpus/$target" ] && seeds=("$here/corpus/$target")
  echo "== $target: ${seconds} s"
  # Leaks are left to the sanitiser builds of the unit tests: the targets keep their fixture
  # for the whole run on purpose.
  if ! ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
      "$binary" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$corpus" "${seeds[@]}" 2>&1 | tail -n 40; then
    echo "== $target FAILED (input in $artifacts)" >&2
    status=1
  fi
done
exit $status
