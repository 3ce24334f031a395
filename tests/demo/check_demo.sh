#!/usr/bin/env bash
# Runs scripts/demo on a ready build and checks its exit status and the
# lines that show each road was walked.
#   check_demo.sh <source dir> <build dir>
set -uo pipefail
out=$(timeout 120 bash "$1/scripts/demo" --prebuilt "$2" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -ne 0 ]; then
    echo "FAILED: the demo exited with $status" >&2
    exit 1
fi
expected=(
    '^connected to 127\.0\.0\.1:[0-9]+ as admin$'
    '^closed the connection$'
)
for line in "${expected[@]}"; do
    if ! grep -Eq "$line" <<<"$out"; then
        echo "FAILED: no line matches: $line" >&2
        exit 1
    fi
done
echo "the demo passed"
