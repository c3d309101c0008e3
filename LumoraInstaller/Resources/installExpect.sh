#!/bin/sh
# installExpect.sh <unit file> <unit destination> <payload folder> <client folder> <daemon folder>
# Runs as root (through sudo). Installs the client and the dial daemon from the payload
# ("<payload>/LumoraClient", "<payload>/LRePPPoE") and the daemon's systemd unit, then starts
# the unit. Each tree is copied whole into a new sibling, made root-owned (folders and programs
# 0755, other files 0644) and only then swapped in by rename, so a failure at any point leaves
# the installed tree as it was. The unit is written beside its destination and renamed over it.
# On failure prints "qorvid" and a one-line reason.
set -eu
exec </dev/null
umask 022

# What this run made and has not put in place yet; removed on failure.
staging=""
new_client=""
new_daemon=""
new_unit=""
finished=no

cleanup() {
    for path in "$staging" "$new_client" "$new_daemon" "$new_unit"; do
        if [ -n "$path" ]; then
            rm -rf -- "$path" 2>/dev/null || true
        fi
    done
}

fail() {
    finished=yes
    cleanup
    printf 'qorvid\n%s\n' "$1"
    exit 1
}

on_exit() {
    status=$?
    if [ "$status" -ne 0 ] && [ "$finished" = no ]; then
        cleanup
        printf 'qorvid\n%s\n' "安装时出现意外错误。"
    fi
}
trap on_exit EXIT

# A path the script may replace or delete: absolute, not "/", no empty, "." or ".." parts, not
# a symbolic link, and named as expected.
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

# Copies <source> into a new sibling of <destination>, left in $staging.
stage_tree() { # source destination
    parent=${2%/*}
    name=${2##*/}
    [ -d "$1" ] || fail "安装包不完整，缺少 $name。"
    mkdir -p -- "$parent" || fail "无法创建目录：$parent"
    staging=$(mktemp -d "$parent/.$name.new.XXXXXX") || fail "无法创建临时目录：$parent"
    cp -R -- "$1/." "$staging/" || fail "复制 $name 失败。"
    chown -R -h 0:0 -- "$staging" || fail "无法设置 $name 的所有者。"
    find "$staging" -type d -exec chmod 0755 {} + || fail "无法设置 $name 的权限。"
    find "$staging" -type f -perm /111 -exec chmod 0755 {} + || fail "无法设置 $name 的权限。"
    find "$staging" -type f ! -perm /111 -exec chmod 0644 {} + || fail "无法设置 $name 的权限。"
}

swap_tree() { # staged destination
    parent=${2%/*}
    name=${2##*/}
    if [ -e "$2" ]; then
        old="$parent/.$name.old.$$"
        rm -rf -- "$old"
        mv -T -- "$2" "$old" || fail "无法替换旧的 $name。"
        if ! mv -T -- "$1" "$2"; then
            mv -T -- "$old" "$2" || true
            fail "无法替换旧的 $name。"
        fi
        rm -rf -- "$old" || true
    else
        mv -T -- "$1" "$2" || fail "无法安装 $name。"
    fi
}

[ "$#" -eq 5 ] || fail "参数个数不对。"
unit=$1
destination=$2
payload=$3
client=$4
daemon=$5

[ -f "$unit" ] || fail "找不到服务文件。"
check_path "$destination" "*.service"
if [ -e "$destination" ] && [ ! -f "$destination" ]; then
    fail "不是普通文件：$destination"
fi
case $payload in
/*) ;;
*) fail "拒绝使用相对路径：$payload" ;;
esac
check_folder "$client" LumoraClient
check_folder "$daemon" LRePPPoE
unit_name=${destination##*/}

stage_tree "$payload/LumoraClient" "$client"
new_client=$staging
staging=""
stage_tree "$payload/LRePPPoE" "$daemon"
new_daemon=$staging
staging=""

unit_folder=${destination%/*}
mkdir -p -- "$unit_folder" || fail "无法创建目录：$unit_folder"
new_unit=$(mktemp "$unit_folder/.$unit_name.XXXXXX") || fail "无法写入服务文件。"
cp -- "$unit" "$new_unit" || fail "无法写入服务文件。"
chown 0:0 -- "$new_unit" || fail "无法设置服务文件的所有者。"
chmod 0644 -- "$new_unit" || fail "无法设置服务文件的权限。"

# A daemon already running keeps its old program until it is restarted.
was_active=no
if systemctl is-active --quiet "$unit_name" 2>/dev/null; then
    was_active=yes
fi

swap_tree "$new_daemon" "$daemon"
new_daemon=""
swap_tree "$new_client" "$client"
new_client=""
mv -f -T -- "$new_unit" "$destination" || fail "无法安装服务文件。"
new_unit=""

systemctl daemon-reload || fail "无法重新载入系统服务。"
systemctl enable --now "$unit_name" || fail "无法启动拨号服务。"
if [ "$was_active" = yes ]; then
    systemctl restart "$unit_name" || fail "无法重新启动拨号服务。"
fi
finished=yes
