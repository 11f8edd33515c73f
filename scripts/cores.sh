#!/usr/bin/env bash
# Prints how many cores this process may use: nproc's answer, and no more than the CPUs its
# affinity allows (so that taskset bounds the scripts' parallelism as well).
set -euo pipefail
n=$(nproc)
allowed=$(awk '/^Cpus_allowed_list:/ {
  k = 0; c = split($2, parts, ",")
  for (i = 1; i <= c; ++i) if (split(parts[i], r, "-") == 2) k += r[2] - r[1] + 1; else ++k
  print k }' /proc/self/status)
if [[ "$allowed" =~ ^[0-9]+$ ]] && ((allowed >= 1 && allowed < n)); then n=$allowed; fi
echo "$n"
