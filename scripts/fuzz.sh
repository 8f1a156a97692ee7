#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each from its seed corpus in fuzz/corpus/<target>/.
#
# Short run (CI): one target after another, VORN_FUZZ_RUNS inputs each (default 200000),
# the slower targets bounded to VORN_FUZZ_SLOW_SECONDS seconds each (default 60).
# --long: the targets in parallel, one core each (at most VORN_FUZZ_JOBS at a time, default the
# number of cores), for VORN_FUZZ_LONG_RUNS inputs (default 10^7), then a line per target with
# its inputs, rate and result. VORN_FUZZ_LONG_SECONDS bounds each target's long run in time as
# well (default: no bound); a target that reaches the bound first is reported with the inputs it
# ran. `--long TARGET...` runs only the targets named.
# VORN_FUZZ_BUILD names the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

long=0
if [[ ${1:-} == --long ]]; then
  long=1
  shift
fi

dir=${VORN_FUZZ_BUILD:-build-fuzz}
runs=${VORN_FUZZ_RUNS:-200000}
slow_seconds=${VORN_FUZZ_SLOW_SECONDS:-60}
long_runs=${VORN_FUZZ_LONG_RUNS:-10000000}
long_seconds=${VORN_FUZZ_LONG_SECONDS:-0}
jobs=${VORN_FUZZ_JOBS:-$(nproc)}
# The slowest first, so that the long run gives them a core from its start.
targets=(tls store simdata market host fill reference order price frames bridge fields marshal)
if [[ $long == 1 && $# -gt 0 ]]; then
  for target in "$@"; do
    [[ " ${targets[*]} " == *" $target "* ]] || { echo "fuzz.sh: no target $target" >&2; exit 2; }
  done
  targets=("$@")
fi
# Targets of a few hundred to a few thousand inputs a second (whole host bodies; files written
# and read for every input; a TLS handshake for every input that ends a connection; a long run
# of market operations per input).
slow_targets=" host store simdata tls market "
# Targets that keep state across inputs (an API object's lists and logs, a market's books), so
# that nearly every input allocates more than it frees and the leak check after each such input
# would scan the whole heap: it cut their rates 2 to 40 times. Their leaks are checked once, at
# the end of the run.
kept_state_targets=" reference order fill price host store simdata market "

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DVORN_WERROR=ON -DVORN_FUZZ=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/#/vorn_fuzz_}"

# The options of a target beyond the common ones.
target_options() {
  local target=$1
  if [[ $kept_state_targets == *" $target "* ]]; then echo "-detect_leaks=0"; fi
}

run_target() {
  local target=$1 count=$2
  shift 2
  # New inputs go to the first folder, in the build folder; the seeds stay as they are.
  local work="$dir/corpus/$target"
  mkdir -p "$work"
  # shellcheck disable=SC2046
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/fuzz/vorn_fuzz_$target" -runs="$count" -max_len=4096 -print_final_stats=1 \
    $(target_options "$target") "$@" -artifact_prefix="$dir/crash-$target-" \
    "$work" "fuzz/corpus/$target"
}

if [[ $long == 0 ]]; then
  for target in "${targets[@]}"; do
    if [[ $slow_targets == *" $target "* ]]; then
      echo "== fuzz $target: $runs runs, at most ${slow_seconds}s"
      run_target "$target" "$runs" -max_total_time="$slow_seconds"
    else
      echo "== fuzz $target: $runs runs"
      run_target "$target" "$runs"
    fi
  done
  exit 0
fi

echo "== fuzz --long: ${#targets[@]} targets, $long_runs inputs each, $jobs at a time"
declare -A status_of pid_of
running=0
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n -p done_pid && status_of[$done_pid]=0 || status_of[$done_pid]=$?
    ((running--))
  fi
  run_target "$target" "$long_runs" -max_total_time="$long_seconds" >"$dir/long-$target.log" 2>&1 &
  pid_of[$target]=$!
  ((++running))
done
while ((running > 0)); do
  wait -n -p done_pid && status_of[$done_pid]=0 || status_of[$done_pid]=$?
  ((running--))
done
failed=0
for target in "${targets[@]}"; do
  result=ok
  if [[ ${status_of[${pid_of[$target]}]} != 0 ]]; then
    result="CRASH (see $dir/long-$target.log)"
    failed=1
  fi
  inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/long-$target.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/long-$target.log" | tail -1)
  if [[ $result == ok && ${inputs:-0} -lt $long_runs ]]; then
    result="ok, time bound reached before $long_runs inputs"
  fi
  printf '%-10s inputs %-10s rate %-7s/s  %s\n' "$target" "${inputs:-?}" "${rate:-?}" "$result"
done
exit $failed
