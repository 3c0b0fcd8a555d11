#!/usr/bin/env bash
# Runs every fuzz target of BUILD for SECONDS each, on its seeds and the
# corpus it has grown so far, and prints executions and findings per target.
#   fuzz/run.sh BUILD SECONDS          long runs: FUZZ_JOBS processes per target
#                                      (default 1), going on past findings
#                                      (SECONDS is wall time: CPU time is
#                                      SECONDS x FUZZ_JOBS)
#   fuzz/run.sh --ci BUILD             a short run of a fixed number of inputs per
#                                      target, from the seeds with a fixed seed,
#                                      that fails on a finding
# FUZZ_TARGETS="a b" runs only those targets.
# Findings (the inputs that broke something) land in BUILD/findings/TARGET/.
set -uo pipefail
ci=0
if [ "${1:-}" = "--ci" ]; then ci=1; shift; fi
build=$1
seconds=${2:-0}
here=$(cd "$(dirname "$0")" && pwd)
jobs=${FUZZ_JOBS:-1}
read -r -a targets <<<"${FUZZ_TARGETS:-config_fuzz fake_options_fuzz open_io_fuzz open_io_faults_fuzz external_subtitle_fuzz cue_override_fuzz}"
status=0
mkdir -p "$build/logs"
# Leaks inside third-party libraries that are not leaks, as in the tests.
export LSAN_OPTIONS="suppressions=$here/../tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
for t in "${targets[@]}"; do
  # A CI run keeps a corpus of its own, so that it leaves the long runs' alone.
  corpus=$build/corpus/$t
  [ $ci = 1 ] && corpus=$build/corpus-ci/$t
  findings=$build/findings/$t
  mkdir -p "$corpus" "$findings"
  dict=()
  case $t in
    config_fuzz | fake_options_fuzz) dict=(-dict="$here/json.dict") ;;
    external_subtitle_fuzz | cue_override_fuzz) dict=(-dict="$here/subtitle.dict") ;;
  esac
  log=$build/logs/$t.log
  common=(-timeout=30 -rss_limit_mb=4096 -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 "${dict[@]}")
  if [ $ci = 1 ]; then
    # It starts from the seeds alone, so it is the same every time: about
    # ten seconds of each target here.
    case $t in
      config_fuzz) runs=40000 ;;
      fake_options_fuzz) runs=60000 ;;
      cue_override_fuzz) runs=5000 ;;
      *) runs=300 ;;
    esac
    rm -rf "$corpus" && mkdir -p "$corpus"
    timeout 600 "$build/fuzz/$t" -seed=1 -runs="$runs" "${common[@]}" "$corpus" "$build/seeds/$t" >"$log" 2>&1
    rc=$?
  else
    # Fork mode, even for one job: a finding is kept and the run goes on.
    timeout $((seconds + 300)) "$build/fuzz/$t" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_total_time="$seconds" "${common[@]}" "$corpus" "$build/seeds/$t" >"$log" 2>&1
    rc=$?
  fi
  # A single process prints its count in its final stats; in fork mode the
  # parent's progress lines carry the children's total.
  if [ $ci = 0 ]; then
    execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  else
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  fi
  found=$(find "$findings" -type f | wc -l)
  if [ $ci = 1 ]; then
    echo "fuzz: $t: ${execs:-0} executions, corpus $(find "$corpus" -type f | wc -l), findings $found"
  else
    echo "fuzz: $t: ${execs:-0} executions in ${seconds} s x $jobs, corpus $(find "$corpus" -type f | wc -l), findings $found"
  fi
  if [ $rc -ne 0 ]; then
    status=1
    echo "fuzz: $t stopped with status $rc; the end of its log ($log):"
    tail -40 "$log"
  fi
done
exit $status
