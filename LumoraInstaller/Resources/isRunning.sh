#!/bin/sh
# isRunning.sh <client folder>
# Prints exactly "0" (no line feed) when none of the current user's processes runs the
# installed client "<client folder>/bin/LumoraClient"; otherwise their number and a line feed.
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
# /proc/<pid>/exe holds the resolved path; a replaced program shows " (deleted)" after it.
if [ -d "$folder" ]; then
    folder=$(readlink -f -- "$folder")
fi
program=$folder/bin/LumoraClient
uid=$(id -u)

# One listing of the user's processes with their programs (no process per entry: the list
# may be long).
count=$(find /proc/[0-9]* -maxdepth 1 -name exe -user "$uid" -printf '%l\n' 2>/dev/null |
    while IFS= read -r exe; do
        case $exe in
        "$program" | "$program (deleted)") echo ;;
        esac
    done | wc -l)

if [ "$count" -eq 0 ]; then
    printf '0'
else
    printf '%s\n' "$count"
fi
