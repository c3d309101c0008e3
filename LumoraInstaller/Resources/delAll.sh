#!/bin/sh
# delAll.sh: removes the current user's personal files of the client: its data folder
# "$XDG_DATA_HOME/LumoraClient" (default ~/.local/share) and its autostart entry
# "$XDG_CONFIG_HOME/autostart/LumoraClient.desktop" (default ~/.config). Saved passwords live
# in the Secret Service; the installer clears those itself.
set -eu
exec </dev/null

fail() {
    printf 'qorvid\n%s\n' "$1"
    exit 1
}

home=${HOME-}
[ -n "$home" ] || fail "未设置用户主目录。"
case $home in
/*) ;;
*) fail "用户主目录不是绝对路径。" ;;
esac

# The XDG base directory rules ignore a relative value.
data=${XDG_DATA_HOME-}
case $data in
/*) ;;
*) data=$home/.local/share ;;
esac
config=${XDG_CONFIG_HOME-}
case $config in
/*) ;;
*) config=$home/.config ;;
esac

rm -rf -- "$data/LumoraClient" || fail "无法删除个人配置信息。"
rm -f -- "$config/autostart/LumoraClient.desktop" || fail "无法删除开机启动项。"
