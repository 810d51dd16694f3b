#!/usr/bin/env bash
# One line about a player trace (VELTRANE_TRACE): calls per operation, file
# starts, window moves, resizes and blank changes.
# Usage: trace-summary.sh TRACE_FILE
set -euo pipefail
trace=${1:?usage: trace-summary.sh TRACE_FILE}

ops=$(awk 'NF { print $1 }' "$trace" | sort | uniq -c | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }')
awk -v ops="${ops:-none}" '
  NF { total++ }
  $1 == "SetFileName" { starts++; name = $0; sub(/^SetFileName /, "", name); files[name] = 1 }
  $1 == "SetWindowPos" {
    if ($NF == "0x0141" || $NF == "0x0181") moves++
    else if ($NF == "0x0142" || $NF == "0x0182") resizes++
    else if ($NF == "0x0143" || $NF == "0x0183") blanks++
  }
  END {
    distinct = 0
    for (f in files) distinct++
    printf "summary: %d calls (%s); %d file starts of %d files, %d window moves, %d resizes, %d blank changes\n",
           total, ops, starts, distinct, moves, resizes, blanks
  }' "$trace"
