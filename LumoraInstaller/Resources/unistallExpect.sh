# shellcheck shell=sh
# unistallExpect.sh <unit destination> <client folder> <daemon folder> <run folder>
# Run as root by the installer's root entry, which checked and copied it. Removes what
# installExpect.sh installed: stops and disables the dial daemon's unit when systemd runs
# ("<run>/systemd/system"; without it there is no service to stop, and the files still go), then
# the system files the installed generation lists, the unit (also a mask, a link to /dev/null
# that systemctl mask left there) and both trees at once (the one link ".lumora" they are
# reached through), under the same lock and switch record as the install (see adminCommon.sh),
# after putting back or removing what a killed run left behind; a failure or a kill puts
# everything back. Group memberships stay. On failure prints "qorvid" and a one-line reason.
set -eu
umask 022

finished=no
switch_open=no

fail() {
    finished=yes
    if [ "$switch_open" = yes ]; then
        roll_back_switch || true
    fi
    rm -rf -- "$step" 2>/dev/null || true
    printf 'qorvid\n%s\n' "$1"
    exit 1
}

on_exit() {
    status=$?
    if [ "$status" -ne 0 ] && [ "$finished" = no ]; then
        finished=yes
        if [ "$switch_open" = yes ]; then
            roll_back_switch || true
        fi
        rm -rf -- "$step" 2>/dev/null || true
        printf 'qorvid\n%s\n' "卸载时出现意外错误。"
    fi
}
trap on_exit EXIT
trap 'exit 129' HUP
trap 'exit 143' TERM

# shellcheck source=adminCommon.sh
. "$step/adminCommon.sh"

[ "$#" -eq 4 ] || fail "参数个数不对。"
destination=$1
client=$2
daemon=$3
check_layout "$destination" "$client" "$daemon" "$4"
systemd=no
if [ -d "$run/systemd/system" ]; then
    systemd=yes
fi
take_lock
tidy
adopt_folders

udev_changed=no
desktop_changed=no
icons_changed=no
if [ -n "$current" ] || [ -e "$destination" ] || [ -L "$destination" ]; then
    unit_facts
    open_switch "$current" ""
    if [ "$systemd" = yes ] && [ -f "$destination" ]; then
        systemctl disable --now "$unit_name" || fail "无法停止拨号服务。"
    elif [ "$systemd" = yes ] && [ "$was_masked" = yes ]; then
        # A masked unit may still be linked where it was enabled.
        systemctl disable --now "$unit_name" >/dev/null 2>&1 || true
    fi
    list_of "$current"
    if [ -n "$list_path" ]; then
        while IFS= read -r rel; do
            target=$root/$rel
            if [ -e "$target" ] || [ -L "$target" ]; then
                backup_of "$target"
                mv -f -T -- "$target" "$backup_path" || fail "无法删除：$target"
            fi
            note_kinds "$rel"
        done <"$list_path"
    fi
    if [ -e "$destination" ] || [ -L "$destination" ]; then
        backup_of "$destination"
        mv -f -T -- "$destination" "$backup_path" || fail "无法删除服务文件。"
    fi
    # Both trees go at once with the link they are reached through.
    rm -f -- "$parent/.lumora" || fail "无法删除客户端。"
    rm -f -- "$client" "$daemon" || fail "无法删除客户端。"
    if [ "$systemd" = yes ]; then
        systemctl daemon-reload || fail "无法重新载入系统服务。"
    fi
    rm -f -- "$record" || fail "无法写入：$record"
    switch_open=no
fi
finished=yes
# The change is done: what is left over now is the next run's to tidy, and no reason to report
# a failure.
(tidy) >/dev/null 2>&1 || true
backup_of "$destination"
rm -f -- "$backup_path" || true
rm -rf -- "$step" || true
follow_up
