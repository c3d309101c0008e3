#!/bin/sh
# delAll.sh: removes the current user's personal files of the client, where the client keeps
# them: its data folder "$XDG_DATA_HOME/LumoraClient" and its autostart entry
# "$XDG_CONFIG_HOME/autostart/LumoraClient.desktop". A variable that is unset or not absolute
# (the XDG base directory rules ignore a relative value) stands for its default under HOME
# (~/.local/share, ~/.config); only then is HOME needed. Saved passwords live in the Secret
# Service; the installer clears those itself. On failure prints "qorvid" and a one-line reason.
set -eu
exec </dev/null

fail() {
    printf 'qorvid\n%s\n' "$1"
    exit 1
}

data=${XDG_DATA_HOME-}
case $data in
/*) ;;
*) data="" ;;
esac
config=${XDG_CONFIG_HOME-}
case $config in
/*) ;;
*) config="" ;;
esac
if [ -z "$data" ] || [ -z "$config" ]; then
    home=${HOME-}
    [ -n "$home" ] || fail "未设置用户主目录。"
    case $home in
    /*) ;;
    *) fail "用户主目录不是绝对路径。" ;;
    esac
    [ -n "$data" ] || data=$home/.local/share
    [ -n "$config" ] || config=$home/.config
fi

rm -rf -- "$data/LumoraClient" || fail "无法删除个人配置信息：$data/LumoraClient"
rm -f -- "$config/autostart/LumoraClient.desktop" ||
    fail "无法删除开机启动项：$config/autostart/LumoraClient.desktop"
