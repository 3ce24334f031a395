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
    '^service: Storage Management Service 1\.0\.0 \(build 100, x64\)$'
    '^system: x64, 8 processors, '
    '^interface: 10\.0\.0\.1/255\.255\.255\.0 port 3260'
    '^storage pool: My Computer\\D\\qzpool$'
    '^created target iqn\.[^ ]+-qzdemo$'
    '^created image-file device qzdemo1, 256 MiB$'
    '^attached qzdemo1 to iqn\.[^ ]+-qzdemo$'
    # listed at once after the attachment, which the lists show
    '^device: qzdemo1 \(0x[0-9A-F]+, type 0\), 256 MiB, on target 0x[0-9A-F]+$'
    '^target: iqn\.[^ ]+-qzdemo \(0x[0-9A-F]+, alias qzdemo\), devices: qzdemo1$'
    '^resized qzdemo1 to 512 MiB$'
    'poll [0-9]+: Completed'
    '^HA device: qzdemo1-ha \(0x[0-9A-F]+\) on iqn\.'
    '^partner 1: iqn\.[^ ]+, priority 1, node type 1, sync status 1, 1 sync channel\(s\)$'
    '^detached qzdemo1-ha from iqn\.[^ ]+-qzdemo$'
    # removed right after the detachment, without forcing
    '^removed qzdemo1-ha and qzdemo1$'
    '^removed qzdemo1-ha and iqn\.[^ ]+ on the partner$'
    '^removed iqn\.[^ ]+-qzdemo$'
    '^closed the connection$'
)
for line in "${expected[@]}"; do
    if ! grep -Eq "$line" <<<"$out"; then
        echo "FAILED: no line matches: $line" >&2
        exit 1
    fi
done
echo "the demo passed"
