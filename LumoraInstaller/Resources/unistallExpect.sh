#!/bin/sh
# unistallExpect.sh <unit file> <client folder> <daemon folder>
# Runs as root (through sudo). Stops and disables the dial daemon's systemd unit, then removes
# the unit, the client and the daemon. On failure prints "qorvid" and a one-line reason.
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

# A path the script may delete: absolute, not "/", no empty, "." or ".." parts, not a
# symbolic link, and named as expected.
check_path() { # path expected-name-or-suffix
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
    [ ! -L "$p" ] || fail "拒绝使用符号链接：$p"
    # The expected name may be a pattern ("*.service").
    # shellcheck disable=SC2254
    case ${p##*/} in
    $2) ;;
    *) fail "拒绝使用该路径：$p" ;;
    esac
}

check_folder() { # path name
    check_path "$1" "$2"
    if [ -e "$1" ] && [ ! -d "$1" ]; then
        fail "不是目录：$1"
    fi
}

[ "$#" -eq 3 ] || fail "参数个数不对。"
unit=$1
client=$2
daemon=$3
check_path "$unit" "*.service"
if [ -e "$unit" ] && [ ! -f "$unit" ]; then
    fail "不是普通文件：$unit"
fi
check_folder "$client" LumoraClient
check_folder "$daemon" LRePPPoE
unit_name=${unit##*/}

if [ -e "$unit" ]; then
    systemctl disable --now "$unit_name" || fail "无法停止拨号服务。"
    rm -f -- "$unit" || fail "无法删除服务文件。"
    systemctl daemon-reload || fail "无法重新载入系统服务。"
fi
rm -rf -- "$client" || fail "无法删除客户端。"
rm -rf -- "$daemon" || fail "无法删除拨号服务程序。"
finished=yes
