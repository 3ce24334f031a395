#!/usr/bin/env bash
# qzsim serves the nodes it is asked for on loopback, prints their addresses
# and "ready", accepts a connection on each, stops at its time limit and on
# SIGTERM saying what each node keeps, prints its usage for --help with
# status 0 and nothing else, and refuses a bad command line with status 2.
#   check_qzsim.sh <qzsim>
set -uo pipefail
sim=$1
fail() { echo "FAILED: $*" >&2; exit 1; }

out=$(timeout 20 "$sim" --nodes 3 --seconds 1) || fail "qzsim --nodes 3 --seconds 1 exited with $?"
printf '%s\n' "$out"
for n in 1 2 3; do
    grep -Eq "^node $n 127\.0\.0\.1:[0-9]+$" <<<"$out" || fail "no address of node $n"
done
[ "$(grep -c '^node ' <<<"$out")" -eq 3 ] || fail "not three nodes"
grep -qx ready <<<"$out" || fail "no ready line"
grep -qx 'stopping (time limit)' <<<"$out" || fail "did not stop at its time limit"
for n in 1 2 3; do
    grep -qx "kept on node $n: nothing" <<<"$out" || fail "no line of what node $n keeps"
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$sim" --nodes 2 --seconds 60 >"$log" &
pid=$!
for _ in $(seq 100); do grep -qx ready "$log" && break; sleep 0.05; done
grep -qx ready "$log" || { kill "$pid"; fail "not ready"; }
for address in $(awk '$1 == "node" { print $3 }' "$log"); do
    # The greeting of each node's service.
    exec 3<>"/dev/tcp/${address%:*}/${address#*:}" || { kill "$pid"; fail "no connection to $address"; }
    read -r -t 5 greeting <&3 || { kill "$pid"; fail "no greeting from $address"; }
    exec 3<&-
    [[ $greeting == *"Management Service"* ]] || { kill "$pid"; fail "greeting from $address: $greeting"; }
done
kill -TERM "$pid"
timeout 10 tail --pid="$pid" -f /dev/null || fail "did not stop on SIGTERM"
wait "$pid" || fail "exited with $? after SIGTERM"
grep -qx 'stopping (Terminated)' "$log" || fail "no stopping line after SIGTERM"

help_err=$("$sim" --help 2>&1 >/dev/null)
status=$?
[ "$status" -eq 0 ] || fail "qzsim --help exited with $status, not 0"
[ -z "$help_err" ] || fail "qzsim --help wrote to standard error: $help_err"
help=$("$sim" --help 2>/dev/null)
[[ $help == "usage: qzsim "* ]] || fail "qzsim --help does not begin with its usage: $help"
grep -q -- '--refuse-attach' <<<"$help" || fail "qzsim --help names no --refuse-attach"

for args in "--nodes 0" "--nodes 17" "--seconds x" "--bogus 1" "--nodes"; do
    # shellcheck disable=SC2086
    "$sim" $args >/dev/null 2>&1
    status=$?
    [ "$status" -eq 2 ] || fail "qzsim $args exited with $status, not 2"
done
echo "qzsim passed"
