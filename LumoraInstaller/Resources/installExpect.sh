# shellcheck shell=sh
# installExpect.sh <unit template> <unit destination> <payload folder> <client folder>
#                  <daemon folder> <run folder>
# Run as root by the installer's root entry, which checked and copied it (SUDO_UID and SUDO_USER
# name the user who asked for it). Installs the client and the dial daemon from the payload
# ("<payload>/LumoraClient", "<payload>/LRePPPoE"), the system files the client tree carries
# under "LumoraClient/system/" (each at the same path under the root), and the daemon's systemd
# unit, made here from the template; starts the unit and adds the user to the group "dip" when
# there is one. One transaction:
# 1. Checks that change nothing: the arguments, the payload and the template (neither they nor
#    a folder above them changeable by others), a running systemd ("<run>/systemd/system"),
#    the user.
# 2. The lock, held until the script ends: a second run meanwhile is refused. Then whatever a
#    killed run left behind is put back or removed, and folders of an earlier layout adopted.
# 3. Both trees are copied, links not followed, into a new generation folder ".lumora.XXXXXX"
#    beside the installed folders; only this copy is checked (no link, device or other special
#    file, nothing owned by anyone but that user and root) and used, so a change to the payload
#    after the check cannot get in. It becomes root's with exact modes: folders and programs
#    0755, other files 0644. The unit and each system file are staged beside their places;
#    a system file may only go to one of the places listed in allowed_destination, and only
#    where there is none yet or one this install put there.
# 4. The switch, recorded first so that it is undone as one (see adminCommon.sh): each changed
#    file keeps its previous version beside it, the staged ones are renamed into place, files
#    the new version no longer has are taken out, and the one link ".lumora" is renamed to the
#    new generation.
# 5. systemd reloads and starts (or restarts) the unit. When that fails, everything is put back
#    (a first install is taken out again) and the reason is reported. Then the record goes, the
#    previous versions and the old generation are deleted, and the programs that read udev
#    rules, desktop entries and icons are told.
# On failure prints "qorvid" and a one-line reason.
set -eu
umask 022

finished=no
switch_open=no
# What this run made and has not put in place; removed when it fails.
gen=""
staged=""

cleanup() {
    if [ -n "$staged" ] && [ -f "$staged" ]; then
        while IFS= read -r path; do
            rm -f -- "$path" 2>/dev/null || true
        done <"$staged"
    fi
    for path in "$gen" "$step"; do
        if [ -n "$path" ]; then
            rm -rf -- "$path" 2>/dev/null || true
        fi
    done
}

fail() {
    finished=yes
    if [ "$switch_open" = yes ]; then
        roll_back_switch || true
    fi
    cleanup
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
        cleanup
        printf 'qorvid\n%s\n' "安装时出现意外错误。"
    fi
}
trap on_exit EXIT
trap 'exit 129' HUP
trap 'exit 143' TERM

# shellcheck source=adminCommon.sh
. "$step/adminCommon.sh"

# Where a system file of the payload may go (its path under the root): the data card's udev
# rule, the dial-up's peer, chat script and ip-up/down scripts, and the desktop entry, icons and
# metadata of the client. Nothing else.
allowed_destination() { # relative-path
    file=${1##*/}
    case $file in
    '' | .*) return 1 ;;
    esac
    case ${1%/*} in
    etc/udev/rules.d) case $file in *.rules) return 0 ;; esac ;;
    etc/ppp/peers | etc/chatscripts) return 0 ;;
    etc/ppp) case $file in lumora-*) return 0 ;; esac ;;
    usr/share/applications) case $file in *.desktop) return 0 ;; esac ;;
    usr/share/metainfo) case $file in *.metainfo.xml) return 0 ;; esac ;;
    usr/share/icons/hicolor/*/apps)
        size=${1#usr/share/icons/hicolor/}
        size=${size%%/*}
        [ "${1%/*}" = "usr/share/icons/hicolor/$size/apps" ] || return 1
        case $size in
        scalable) return 0 ;;
        *[!0-9x]* | *x*x* | x* | *x) return 1 ;;
        *x*) return 0 ;;
        esac
        ;;
    esac
    return 1
}

[ "$#" -eq 6 ] || fail "参数个数不对。"
template=$1
destination=$2
payload=$3
client=$4
daemon=$5

check_layout "$destination" "$client" "$daemon" "$6"
check_source "$payload"
case $(stat -c %u -- "$template" 2>/dev/null) in
0 | "$user_id" | '') ;;
*) fail "服务文件模板属于其他用户：$template" ;;
esac
check_source "$template"
[ -d "$run/systemd/system" ] || fail "本机未运行 systemd，无法安装拨号服务。"
systemd=yes
! masked "$destination" || fail "拨号服务已被屏蔽（masked），请先卸载或解除屏蔽后再安装。"
program=$daemon/lrnetd
# systemd takes none of these in a program's path, even escaped.
case $program in
*[\"\'\\]* | *"$nl"* | *[[:cntrl:]]*) fail "拨号服务的路径不能写入服务文件：$program" ;;
esac
# The user to add to "dip": sudo's SUDO_USER, when the passwd database gives it SUDO_UID.
group_user=""
if [ -n "${SUDO_USER-}" ]; then
    entry=$(getent passwd "$SUDO_USER") || fail "无法确认当前用户：$SUDO_USER"
    rest=${entry#*:*:}
    [ "${entry%%:*}" = "$SUDO_USER" ] && [ "${rest%%:*}" = "$user_id" ] ||
        fail "无法确认当前用户：$SUDO_USER"
    group_user=$SUDO_USER
fi

take_lock
tidy
adopt_folders
old_gen=$current
read_list "$old_gen"
old_list=$list

# 3. Staging.
for name in LumoraClient LRePPPoE; do
    [ -e "$payload/$name" ] || [ -L "$payload/$name" ] || fail "安装包不完整，缺少 $name。"
done
check_tree "$payload/LumoraClient" "$payload/LRePPPoE" "$template"
[ -d "$parent" ] || mkdir -p -- "$parent" || fail "无法创建目录：$parent"
gen=$(mktemp -d "$parent/.lumora.XXXXXX") || fail "无法创建临时目录：$parent"
# -R copies a special file as such, without reading from it.
cp -R -P --preserve=mode,ownership -- "$payload/LumoraClient" "$payload/LRePPPoE" "$gen/" ||
    fail "复制安装包失败。"
odd=$(find "$gen" -mindepth 1 \( ! -type f ! -type d -printf 'special %P\n' -quit \) -o \
    \( ! -uid 0 ! -uid "$user_id" -printf 'foreign %P\n' -quit \)) || fail "无法检查安装包。"
case $odd in
special\ *) fail "安装包中含有符号链接或特殊文件：${odd#special }" ;;
foreign\ *) fail "安装包中含有其他用户的文件：${odd#foreign }" ;;
esac
for name in LumoraClient LRePPPoE; do
    [ -d "$gen/$name" ] || fail "安装包不完整，缺少 $name。"
done
chown -R -h 0:0 -- "$gen" || fail "无法设置安装文件的所有者。"
# Five digits: GNU chmod keeps a folder's setgid bit for a mode of four.
find "$gen" \( -type d -o -type f -perm /111 \) -exec chmod 00755 {} + -o -type f \
    -exec chmod 00644 {} + || fail "无法设置安装文件的权限。"

# The system files: checked and listed before anything is staged, so that the list names every
# staged file a killed run may leave.
system=$gen/LumoraClient/system
: >"$gen/system.list" || fail "无法写入：$gen/system.list"
udev_changed=no
desktop_changed=no
icons_changed=no
if [ -d "$system" ]; then
    odd=$(find "$system" -mindepth 1 \( -name "*$nl*" -o -name '*[[:cntrl:]]*' \) -print -quit) ||
        fail "无法检查安装包。"
    [ -z "$odd" ] || fail "系统文件的名称不能使用：${odd#"$system"/}"
    find "$system" -type f >"$step/found" && sort -o "$step/found" -- "$step/found" ||
        fail "无法检查安装包。"
    while IFS= read -r path; do
        rel=${path#"$system"/}
        allowed_destination "$rel" || fail "不允许安装到该位置：/$rel"
        target=$root/$rel
        if [ -e "$target" ] || [ -L "$target" ]; then
            [ -f "$target" ] && [ ! -L "$target" ] && in_list "$rel" "$old_list" ||
                fail "目标位置已有其他文件：$target"
        fi
        folder=${target%/*}
        while [ ! -e "$folder" ] && [ ! -L "$folder" ]; do
            folder=${folder%/*}
        done
        [ -d "$folder" ] || fail "不是目录：$folder"
        check_source "$folder"
        printf '%s\n' "$rel" >>"$gen/system.list"
    done <"$step/found"
fi
read_list "${gen##*/}"
while IFS= read -r rel; do
    in_list "$rel" "$old_list" || note_kinds "$rel"
done <"$gen/system.list"
# The files the old version installed and the new one does not.
: >"$step/dropped"
list_of "$old_gen"
if [ -n "$list_path" ]; then
    while IFS= read -r rel; do
        if ! in_list "$rel" "$list"; then
            printf '%s\n' "$rel"
            note_kinds "$rel"
        fi
    done <"$list_path" >"$step/dropped"
fi

staged=$step/staged
: >"$staged"
while IFS= read -r rel; do
    target=$root/$rel
    folder=${target%/*}
    if [ ! -d "$folder" ]; then
        mkdir -p -m 00755 -- "$folder" || fail "无法创建目录：$folder"
    fi
    staged_of "$target"
    printf '%s\n' "$staged_path" >>"$staged"
    cp -P -- "$system/$rel" "$staged_path" || fail "无法复制系统文件：/$rel"
    if [ -f "$target" ] && ! cmp -s -- "$staged_path" "$target"; then
        note_kinds "$rel"
    fi
done <"$gen/system.list"

[ -d "$unit_folder" ] || mkdir -p -m 00755 -- "$unit_folder" || fail "无法创建目录：$unit_folder"
cp -P -- "$template" "$step/template" || fail "无法读取服务文件模板。"
if [ -L "$step/template" ] || [ ! -f "$step/template" ]; then
    fail "服务文件模板不是普通文件：$template"
fi
staged_of "$destination"
new_unit=$staged_path
printf '%s\n' "$new_unit" >>"$staged"
# The template's one ExecStart line in [Service] gets the installed daemon as its program, in
# double quotes, "%" written "%%" (systemd expands specifiers there); its arguments stay.
LUMORA_PROGRAM=$program awk '
BEGIN {
    program = ENVIRON["LUMORA_PROGRAM"]
    gsub(/%/, "%%", program)
}
{
    t = $0
    sub(/^[ \t]+/, "", t)
    sub(/[ \t]+$/, "", t)
    if (t ~ /^\[.*\]$/) {
        section = t
    } else if (section == "[Service]" && t ~ /^ExecStart=/) {
        n++
        v = substr(t, 11)
        sub(/^[ \t]+/, "", v)
        i = index(v, " ")
        print "ExecStart=\"" program "\"" (i > 0 ? substr(v, i) : "")
        next
    }
    print
}
END { exit n == 1 ? 0 : 1 }' "$step/template" >"$new_unit" ||
    fail "服务文件模板的 [Service] 中须有且只有一行 ExecStart。"
# Every staged file root's, 0644, and the dial-up's ip-up and ip-down scripts 0755.
own_staged() {
    set --
    while IFS= read -r path; do
        set -- "$@" "$path"
    done <"$staged"
    chown 0:0 -- "$@" || fail "无法设置安装文件的所有者。"
    chmod 00644 -- "$@" || fail "无法设置安装文件的权限。"
    while IFS= read -r rel; do
        case $rel in
        etc/ppp/*-up | etc/ppp/*-down)
            staged_of "$root/$rel"
            chmod 00755 -- "$staged_path" || fail "无法设置安装文件的权限。"
            ;;
        esac
    done <"$gen/system.list"
}
own_staged

# The dialling group: its members may dial (pppd), from their next login on. Membership stays
# whatever happens later; an uninstall leaves it too.
group_added=no
if [ -n "$group_user" ] && [ -f "$root/etc/group" ]; then
    members=$(awk -F: '$1 == "dip" { print "," $4 ","; found = 1 } END { exit !found }' \
        "$root/etc/group") || members=""
    if [ -n "$members" ]; then
        case $members in
        *",$group_user,"*) ;;
        *)
            if [ -n "$root" ]; then
                gpasswd -Q "$root" -a "$group_user" dip >/dev/null
            else
                gpasswd -a "$group_user" dip >/dev/null
            fi || fail "无法将用户 $group_user 加入 dip 组。"
            group_added=yes
            ;;
        esac
    fi
fi

# 4. The switch.
unit_facts
open_switch "$old_gen" "${gen##*/}"
while IFS= read -r rel; do
    target=$root/$rel
    if [ -f "$target" ]; then
        backup_of "$target"
        ln -P -f -- "$target" "$backup_path" || fail "无法备份：$target"
    fi
done <"$gen/system.list"
while IFS= read -r rel; do
    target=$root/$rel
    backup_of "$target"
    mv -f -T -- "$target" "$backup_path" || fail "无法删除：$target"
done <"$step/dropped"
if [ -f "$destination" ]; then
    backup_of "$destination"
    ln -P -f -- "$destination" "$backup_path" || fail "无法备份服务文件。"
fi
while IFS= read -r rel; do
    staged_of "$root/$rel"
    mv -f -T -- "$staged_path" "$root/$rel" || fail "无法安装：/$rel"
done <"$gen/system.list"
mv -f -T -- "$new_unit" "$destination" || fail "无法安装服务文件。"
for placed in "$client" "$daemon"; do
    if [ ! -L "$placed" ]; then
        ln -s -- ".lumora/${placed##*/}" "$placed" || fail "无法安装 ${placed##*/}。"
    fi
done
ln -s -- "${gen##*/}" "$parent/.lumora.next" || fail "无法安装客户端。"
mv -f -T -- "$parent/.lumora.next" "$parent/.lumora" || fail "无法安装客户端。"

# 5. The service; a failure puts everything back as it was.
systemctl daemon-reload || fail "无法重新载入系统服务。"
systemctl enable --now "$unit_name" || fail "无法启动拨号服务。"
if [ "$was_active" = yes ]; then
    systemctl restart "$unit_name" || fail "无法重新启动拨号服务。"
fi
rm -f -- "$record" || fail "无法写入：$record"
switch_open=no
finished=yes
gen=""

# The previous versions: of the unit, and of the old version's system files (those it dropped
# too); the old generation goes after them, since its list names them for the next run's tidy.
backup_of "$destination"
rm -f -- "$backup_path" || true
if [ -n "$old_gen" ] && drop_versions "$old_gen"; then
    rm -rf -- "${parent:?}/$old_gen" "$step" || true
else
    rm -rf -- "$step" || true
fi
follow_up
if [ "$group_added" = yes ]; then
    echo "lumora-group-added dip"
fi
