#!/bin/sh
# kill.sh <client folder>
# Stops the current user's processes of the installed client (those isRunning.sh counts): TERM,
# up to five seconds for them to end, then KILL for those left.
set -eu
exec </dev/null

fail() {
    printf 'qorvid\n%s\n' "$1"
    exit 1
}

[ "$#" -eq 1 ] || fail "参数个数不对。"
pids() {
    /bin/sh "${0%/*}/isRunning.sh" --pids "$1"
}

running=$(pids "$1") || {
    printf '%s\n' "$running"
    exit 1
}
[ -n "$running" ] || exit 0
# A process may end by itself between the listing and the signal. $running is a list of
# numbers, split on purpose.
# shellcheck disable=SC2086
kill -TERM $running 2>/dev/null || true
tries=0
while [ "$tries" -lt 50 ]; do
    running=$(pids "$1")
    [ -n "$running" ] || exit 0
    sleep 0.1
    tries=$((tries + 1))
done
# shellcheck disable=SC2086
kill -KILL $running 2>/dev/null || true
