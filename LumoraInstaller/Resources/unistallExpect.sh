#!/bin/sh
# unistallExpect.sh <unit destination> <client folder> <daemon folder> <run folder>
# Runs as root (through sudo). Removes what installExpect.sh installed: stops and disables the
# dial daemon's unit when systemd runs ("<run>/systemd/system"; without it there is no service
# to stop, and the files still go), then removes both trees at once (the one link ".lumora"
# they are reached through), the unit, and the generation folders. Under the same lock as the
# install ("<run>/LumoraInstaller.lock"), after removing what a killed run left behind. A kill
# at any point leaves the install whole or removed; a unit left behind is disabled already.
# On failure prints "qorvid" and a one-line reason.
set -eu
exec </dev/null

finished=no

fail() {
    finished=yes
    printf 'qorvid\n%s\n' "$1"
    exit 1
}

on_exit() {
    status=$?
    if [ "$status" -ne 0 ] && [ "$finished" = no ]; then
        printf 'qorvid\n%s\n' "卸载时出现意外错误。"
    fi
}
trap on_exit EXIT

# shellcheck source=adminCommon.sh
. "${0%/*}/adminCommon.sh"

[ "$#" -eq 4 ] || fail "参数个数不对。"
destination=$1
client=$2
daemon=$3
run=$4
check_layout "$destination" "$client" "$daemon" "$run"
take_lock "$run"

tidy

systemd=no
if [ -d "$run/systemd/system" ]; then
    systemd=yes
fi
if [ "$systemd" = yes ] && [ -e "$destination" ]; then
    systemctl disable --now "$unit_name" || fail "无法停止拨号服务。"
fi

# Both trees go at once with the link they are reached through.
if [ -L "$parent/.lumora" ]; then
    rm -f -- "$parent/.lumora" || fail "无法删除客户端。"
fi
for placed in "$client" "$daemon"; do
    if [ -d "$placed" ] && [ ! -L "$placed" ]; then
        rm -rf -- "$placed" || fail "无法删除：$placed"
    fi
done
rm -f -- "$destination" || fail "无法删除服务文件。"
if [ "$systemd" = yes ]; then
    systemctl daemon-reload || fail "无法重新载入系统服务。"
fi
tidy
finished=yes
