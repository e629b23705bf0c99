#!/bin/sh
# run_on_cpus.sh COUNT PROGRAM [ARGUMENTS...]
#
# Runs the program on the first COUNT processors that this process may use, as it would run on a
# machine with that many: the processors are taken from the current affinity mask, so the run also
# works where processor 0 or 1 is not allowed. With fewer allowed, it runs on all of them.
set -eu
count=$1
shift
allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
chosen=$(echo "$allowed" | tr ',' '\n' | while IFS=- read -r first last; do seq "$first" "${last:-$first}"; done |
  head -n "$count" | paste -sd, -)
exec taskset -c "$chosen" "$@"
