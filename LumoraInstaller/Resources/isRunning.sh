#!/bin/sh
# isRunning.sh [--pids] <client folder>
# Prints exactly "0" (no line feed) when none of the current user's processes runs the client
# installed in "<client folder>"; otherwise their number and a line feed. With --pids, prints
# their process ids instead, one a line (kill.sh). A client counts from every place an install
# kept it: the folder itself (an install made before generations were used), any generation
# folder ".lumora.XXXXXX" beside it (the current one, and older ones a client started before a
# reinstall still runs from, shown "(deleted)" once they are gone), and the folders an earlier
# installer moved aside.
set -eu
exec </dev/null

fail() {
    printf 'qorvid\n%s\n' "$1"
    exit 1
}

pids=no
if [ "${1-}" = --pids ]; then
    pids=yes
    shift
fi
[ "$#" -eq 1 ] || fail "参数个数不对。"
case $1 in
/*/LumoraClient) ;;
*) fail "客户端目录不是绝对路径。" ;;
esac
# /proc/<pid>/exe holds the resolved path; a removed program shows " (deleted)" after it.
parent=${1%/*}
if [ -d "$parent" ]; then
    parent=$(readlink -f -- "$parent")
fi
parent=${parent%/}
uid=$(id -u)

# One listing of the user's processes with their programs (no process per entry: the list
# may be long).
find /proc/[0-9]* -maxdepth 1 -name exe -user "$uid" -printf '%h %l\n' 2>/dev/null |
    while IFS= read -r line; do
        exe=${line#* }
        exe=${exe% (deleted)}
        case $exe in
        "$parent"/LumoraClient/bin/LumoraClient | \
            "$parent"/.lumora.??????/LumoraClient/bin/LumoraClient | \
            "$parent"/.LumoraClient.*/bin/LumoraClient)
            proc=${line%% *}
            echo "${proc#/proc/}"
            ;;
        esac
    done | {
    if [ "$pids" = yes ]; then
        cat
    else
        count=$(wc -l)
        if [ "$count" -eq 0 ]; then
            printf '0'
        else
            printf '%s\n' "$count"
        fi
    fi
}
