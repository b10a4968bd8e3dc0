#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A fuzzing campaign: each target fuzzes for SECONDS under libFuzzer's -fork
# (JOBS processes), from its stored corpus; then the new inputs are merged
# into the stored corpus, minimised, and a table shows each target's
# executions, coverage and failures. A crash's reproducer is added to the
# corpus as crash-<sha1>, where the replay test fuzz_replay_<target> runs it
# from then on.
#
#   make fuzz-campaign [SECONDS=3600] [JOBS=1] [FUZZ_TARGETS="decode ..."]
#   fuzz/campaign.sh [target...]          (default: every target)
#
#   SECONDS_PER_TARGET=3600   fuzzing time per target (make's SECONDS)
#   JOBS=1                    processes per target
#   BUILD=build-fuzz-campaign
#
# The build has coverage instrumentation only, not the sanitizers, for speed
# (HUFF_FUZZ_SANITIZE=OFF): the corpus it leaves is replayed under them in
# CI's asan stage. Run it niced on a shared machine: nice -n 19 make
# fuzz-campaign.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${SECONDS_PER_TARGET:-3600}
jobs=${JOBS:-1}
build=${BUILD:-build-fuzz-campaign}
targets=("$@")
((${#targets[@]})) || targets=(decode roundtrip differential threads)

bash scripts/setup.sh fuzz
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
fi
cmake -S . -B "$build" "${launcher[@]}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DHUFF_FUZZ=ON -DHUFF_FUZZ_SANITIZE=OFF -DHUFF_TESTS=OFF -DHUFF_BENCH=OFF \
  -DHUFF_EXAMPLES=OFF >/dev/null
# shellcheck disable=SC2046
cmake --build "$build" --target $(printf 'fuzz_%s ' "${targets[@]}")

# The merge's options for a target: its inputs' length limit, and for
# threads, whose inputs are slow, coverage edges alone.
merge_options() {
  case $1 in
    decode | roundtrip) echo "-max_len=4096" ;;
    differential) echo "-max_len=8192" ;;
    threads) echo "-max_len=8192 -use_counters=0" ;;
  esac
}

declare -A row
for t in "${targets[@]}"; do
  log=$build/campaign-$t.log
  work=$build/fuzz-work/$t
  artifacts=$build/fuzz-artifacts/$t
  rm -rf "$work" "$artifacts"
  echo "== $t: $seconds s, $jobs job(s), log in $log"
  # Failures are collected, not fatal: the fork keeps fuzzing and leaves
  # each reproducer in the artifacts folder.
  fuzz/run.sh "$build" "$t" "$seconds" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    >"$log" 2>&1 || true
  # The fork's last report: #runs: cov: N ft: N corp: N exec/s: N oom/timeout/crash: A/B/C time: Ns
  last=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -1 || true)
  [ -n "$last" ] || { tail -20 "$log"; echo "$t: no report from the fuzzer"; exit 1; }
  runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
  fails=$(sed -E 's|.* oom/timeout/crash: ([0-9/]+).*|\1|' <<<"$last")
  took=$(sed -E 's/.* time: ([0-9]+)s.*/\1/' <<<"$last")

  # Crashes join the corpus, named by their content, to be replayed.
  crashes=0
  for f in "$artifacts"/crash-*; do
    [ -e "$f" ] || continue
    cp "$f" "fuzz/corpus/$t/crash-$(sha1sum <"$f" | cut -c1-40)"
    crashes=$((crashes + 1))
  done

  # The new inputs that add coverage to the stored corpus join it, the
  # smallest of those that add the same. The stored inputs all stay: some
  # were kept for what they reach in another build (README.md), which this
  # one cannot see.
  before=$(ls "fuzz/corpus/$t" | wc -l)
  # shellcheck disable=SC2046
  "$build/fuzz/fuzz_$t" -merge=1 $(merge_options "$t") "fuzz/corpus/$t" "$work" >"$build/merge-$t.log" 2>&1 ||
    { tail -20 "$build/merge-$t.log"; exit 1; }
  after=$(ls "fuzz/corpus/$t" | wc -l)
  row[$t]=$(printf '| `%s` | %s | %s | %s / %s | %s | %s | %s → %s |' "$t" "$took" "$runs" "$cov" "$ft" "$fails" \
    "$((runs / (took > 0 ? took : 1)))" "$before" "$after")
done

echo
echo "| Target | Seconds | Executions | cov / ft | oom/timeout/crash | Executions a second | Corpus |"
echo "|---|---|---|---|---|---|---|"
for t in "${targets[@]}"; do echo "${row[$t]}"; done
