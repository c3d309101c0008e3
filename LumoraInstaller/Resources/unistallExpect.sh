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

# A path the script may delete: absolute, not "/", no empty, "." or ".." parts, and named as
# expected (a pattern such as "*.service").
check_name() { # path expected-name
    p=$1
    [ -n "$p" ] || fail "拒绝使用空路径。"
    case $p in
    /*) ;;
    *) fail "拒绝使用相对路径：$p" ;;
    esac
    [ "$p" != / ] || fail "拒绝使用根目录。"
    case $p/ in
    *//* | */./* | */../*) fail "拒绝使用含有 . 或 .. 的路径：$p" ;;
    esac
    # shellcheck disable=SC2254
    case ${p##*/} in
    $2) ;;
    *) fail "拒绝使用该路径：$p" ;;
    esac
}

# An installed folder: absent, the install's link through ".lumora", or a folder (an install
# made before generations were used).
check_placed() { # path name
    check_name "$1" "$2"
    if [ -L "$1" ]; then
        [ "$(readlink -- "$1")" = ".lumora/$2" ] || fail "拒绝使用符号链接：$1"
    elif [ -e "$1" ] && [ ! -d "$1" ]; then
        fail "不是目录：$1"
    fi
}

[ "$#" -eq 4 ] || fail "参数个数不对。"
destination=$1
client=$2
daemon=$3
run=$4
check_name "$destination" "*.service"
if [ -L "$destination" ] || { [ -e "$destination" ] && [ ! -f "$destination" ]; }; then
    fail "不是普通文件：$destination"
fi
check_placed "$client" LumoraClient
check_placed "$daemon" LRePPPoE
parent=${client%/*}
[ "${daemon%/*}" = "$parent" ] || fail "客户端与拨号服务必须安装在同一目录下。"
check_name "$run" run
[ -d "$run" ] && [ ! -L "$run" ] || fail "不是目录：$run"
unit_folder=${destination%/*}
unit_name=${destination##*/}

lock=$run/LumoraInstaller.lock
[ ! -L "$lock" ] || fail "拒绝使用符号链接：$lock"
exec 9>>"$lock"
flock -n 9 || fail "另一个安装或卸载操作正在进行，请稍后再试。"

# As in installExpect.sh: everything but the installed generation, and the folder links when
# none is installed.
tidy() {
    current=""
    if [ -L "$parent/.lumora" ]; then
        current=$(readlink -- "$parent/.lumora")
        case $current in
        .lumora.??????) ;;
        *) fail "拒绝使用符号链接：$parent/.lumora" ;;
        esac
        if [ ! -d "$parent/$current" ]; then
            rm -f -- "$parent/.lumora" || fail "无法删除：$parent/.lumora"
            current=""
        fi
    elif [ -e "$parent/.lumora" ]; then
        fail "不是符号链接：$parent/.lumora"
    fi
    for entry in "$parent"/.lumora.* "$parent"/.LumoraClient.new.* "$parent"/.LumoraClient.old.* \
        "$parent"/.LRePPPoE.new.* "$parent"/.LRePPPoE.old.* "$unit_folder/.$unit_name".*; do
        if { [ -e "$entry" ] || [ -L "$entry" ]; } && [ "$entry" != "$parent/$current" ]; then
            rm -rf -- "$entry" || fail "无法删除上次留下的临时文件：$entry"
        fi
    done
    if [ -z "$current" ]; then
        for link in "$client" "$daemon"; do
            if [ -L "$link" ]; then
                rm -f -- "$link" || fail "无法删除：$link"
            fi
        done
    fi
}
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
