#!/bin/sh
# kill.sh <client folder>
# Stops the current user's processes of the installed client: TERM, up to five seconds for
# them to end, then KILL for those left.
set -eu
exec </dev/null

fail() {
    printf 'qorvid\n%s\n' "$1"
    exit 1
}

[ "$#" -eq 1 ] || fail "参数个数不对。"
case $1 in
/*) ;;
*) fail "客户端目录不是绝对路径。" ;;
esac
folder=$1
if [ -d "$folder" ]; then
    folder=$(readlink -f -- "$folder")
fi
program=$folder/bin/LumoraClient
uid=$(id -u)

# The user's processes of the program, one listing (no process per entry).
pids() {
    find /proc/[0-9]* -maxdepth 1 -name exe -user "$uid" -printf '%h %l\n' 2>/dev/null |
        while IFS= read -r line; do
            proc=${line%% *}
            case ${line#* } in
            "$program" | "$program (deleted)") printf '%s\n' "${proc#/proc/}" ;;
            esac
        done
}

running=$(pids)
[ -n "$running" ] || exit 0
# A process may end by itself between the listing and the signal. $running is a list of
# numbers, split on purpose.
# shellcheck disable=SC2086
kill -TERM $running 2>/dev/null || true
tries=0
while [ "$tries" -lt 50 ]; do
    running=$(pids)
    [ -n "$running" ] || exit 0
    sleep 0.1
    tries=$((tries + 1))
done
# shellcheck disable=SC2086
kill -KILL $running 2>/dev/null || true
