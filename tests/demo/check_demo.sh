#!/usr/bin/env bash
# Runs scripts/demo on a ready build and checks its exit status and the
# lines that show each road was walked; then runs the example against a
# node that refuses the attach and checks that its clean-up still removes
# what it made.
#   check_demo.sh <source dir> <build dir>
set -uo pipefail
out=$(timeout 120 bash "$1/scripts/demo" --prebuilt "$2" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -ne 0 ]; then
    echo "FAILED: the demo exited with $status" >&2
    exit 1
fi
# Each pattern must match a line of the output.
expect() {
    local line
    for line in "$@"; do
        if ! grep -Eq "$line" <<<"$out"; then
            echo "FAILED: no line matches: $line" >&2
            exit 1
        fi
    done
}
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
expect "${expected[@]}"
echo "the demo passed"

# A node that refuses the attach, and, as a service may, a detach of a device
# that is on no target: the example fails at the attach, and its clean-up
# removes the device with its image and the target all the same.
sim_out=$(mktemp)
"$2/tests/qzsim" --nodes 1 --seconds 60 --refuse-attach >"$sim_out" &
sim=$!
stop_sim() {
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    rm -f "$sim_out"
}
trap stop_sim EXIT
for _ in $(seq 200); do
    grep -qx ready "$sim_out" && break
    sleep 0.05
done
node=$(awk '$1 == "node" { print $3 }' "$sim_out")
[ -n "$node" ] || { echo "FAILED: qzsim --refuse-attach did not get ready" >&2; exit 1; }
out=$(timeout 60 "$2/examples/qz_demo" --login admin --password secret "$node" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -ne 1 ]; then
    echo "FAILED: the demo exited with $status after a refused attach, not 1" >&2
    exit 1
fi
expected=(
    '^QzTargetAttachDevice\(.*\) failed: 5 Attach refused'
    '^removed qzdemo1$'
    '^removed iqn\.[^ ]+-qzdemo$'
)
expect "${expected[@]}"
if grep -q '^detached ' <<<"$out"; then
    echo "FAILED: the clean-up detached a device that is on no target" >&2
    exit 1
fi
kill -TERM "$sim"
timeout 10 tail --pid="$sim" -f /dev/null
kept=$(grep '^kept on node 1: ' "$sim_out")
printf '%s\n' "$kept"
if [ "$kept" != "kept on node 1: nothing" ]; then
    echo "FAILED: the clean-up after the refused attach left something" >&2
    exit 1
fi
echo "the clean-up after a refused attach passed"
