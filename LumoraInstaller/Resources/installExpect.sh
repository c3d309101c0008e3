#!/bin/sh
# installExpect.sh <unit template> <unit destination> <payload folder> <client folder>
#                  <daemon folder> <run folder>
# Runs as root through sudo (SUDO_UID names the user who asked for it). Installs the client
# and the dial daemon from the payload ("<payload>/LumoraClient", "<payload>/LRePPPoE") and
# the daemon's systemd unit, made here from the template, and starts the unit. One
# transaction:
# 1. Checks that change nothing: the arguments, and a running systemd ("<run>/systemd/system").
# 2. The lock "<run>/LumoraInstaller.lock", held until the script ends: a second run meanwhile
#    is refused. Then whatever a killed run left behind is removed.
# 3. Both trees are copied, links not followed, into a new generation folder ".lumora.XXXXXX"
#    beside the installed folders, and the template into a private folder beside the unit's
#    destination. Only these copies are checked (no link, device or other special file, nothing
#    owned by anyone but that user and root) and used, so a change to the payload after the
#    check cannot get in. Then they become root's: folders and programs 0755, other files 0644.
# 4. The unit is renamed into place; then both trees change at once: the client and daemon
#    folders are links through ".lumora" ("LumoraClient" -> ".lumora/LumoraClient"), and that
#    one link is renamed to point at the new generation. Until that rename the old trees are
#    installed, from it on the new ones. A unit without its trees is never enabled.
# 5. systemd reloads and starts (or restarts) the unit. When that fails, the old generation and
#    unit are put back (a first install is taken out again) and the reason is reported.
# The old generation is deleted last. On failure prints "qorvid" and a one-line reason.
set -eu
exec </dev/null
umask 022

finished=no
# What this run made and has not put in place; removed when it fails.
gen=""
unit_tmp=""

cleanup() {
    for path in "$gen" "$unit_tmp"; do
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

# shellcheck source=adminCommon.sh
. "${0%/*}/adminCommon.sh"

# What root reads from: an absolute path through no link at all.
check_source() { # path
    case $1 in
    /*) ;;
    *) fail "拒绝使用相对路径：$1" ;;
    esac
    [ "$(readlink -f -- "$1")" = "$1" ] || fail "拒绝使用含有符号链接的路径：$1"
}

[ "$#" -eq 6 ] || fail "参数个数不对。"
template=$1
destination=$2
payload=$3
client=$4
daemon=$5
run=$6

check_layout "$destination" "$client" "$daemon" "$run"
check_source "$template"
check_source "$payload"
[ -d "$run/systemd/system" ] || fail "本机未运行 systemd，无法安装拨号服务。"
user_id=${SUDO_UID:-$(id -u)}
case $user_id in
'' | *[!0-9]*) fail "无法确定当前用户。" ;;
esac
program=$daemon/lrnetd
nl='
'
# systemd takes none of these in a program's path, even escaped.
case $program in
*[\"\'\\]* | *"$nl"* | *[[:cntrl:]]*) fail "拨号服务的路径不能写入服务文件：$program" ;;
esac

take_lock "$run"

tidy
old_gen=$current

# 3. Staging.
for name in LumoraClient LRePPPoE; do
    [ -e "$payload/$name" ] || [ -L "$payload/$name" ] || fail "安装包不完整，缺少 $name。"
done
mkdir -p -- "$parent" || fail "无法创建目录：$parent"
gen=$(mktemp -d "$parent/.lumora.XXXXXX") || fail "无法创建临时目录：$parent"
for name in LumoraClient LRePPPoE; do
    # -R copies a special file as such, without reading from it.
    cp -R -P --preserve=mode,ownership -- "$payload/$name" "$gen/$name" || fail "复制 $name 失败。"
done
odd=$(find "$gen" -mindepth 1 ! -type f ! -type d -print -quit) || fail "无法检查安装包。"
[ -z "$odd" ] || fail "安装包中含有符号链接或特殊文件：${odd#"$gen"/}"
foreign=$(find "$gen" -mindepth 1 ! -uid 0 ! -uid "$user_id" -print -quit) ||
    fail "无法检查安装包。"
[ -z "$foreign" ] || fail "安装包中含有其他用户的文件：${foreign#"$gen"/}"
for name in LumoraClient LRePPPoE; do
    [ -d "$gen/$name" ] || fail "安装包不完整，缺少 $name。"
done
chown -R -h 0:0 -- "$gen" || fail "无法设置安装文件的所有者。"
find "$gen" -type d -exec chmod 0755 {} + || fail "无法设置安装文件的权限。"
find "$gen" -type f -perm /111 -exec chmod 0755 {} + || fail "无法设置安装文件的权限。"
find "$gen" -type f ! -perm /111 -exec chmod 0644 {} + || fail "无法设置安装文件的权限。"

mkdir -p -- "$unit_folder" || fail "无法创建目录：$unit_folder"
unit_tmp=$(mktemp -d "$unit_folder/.$unit_name.XXXXXX") || fail "无法写入服务文件。"
cp -R -P --preserve=mode,ownership -- "$template" "$unit_tmp/template" ||
    fail "无法读取服务文件模板。"
if [ -L "$unit_tmp/template" ] || [ ! -f "$unit_tmp/template" ]; then
    fail "服务文件模板不是普通文件：$template"
fi
foreign=$(find "$unit_tmp/template" ! -uid 0 ! -uid "$user_id" -print) ||
    fail "无法检查服务文件模板。"
[ -z "$foreign" ] || fail "服务文件模板属于其他用户：$template"
# The template's one ExecStart line in [Service] gets the installed daemon as its program, in
# double quotes, "%" written "%%" (systemd expands specifiers there); its arguments stay.
quoted=$(printf '%s' "$program" | sed 's/%/%%/g') || fail "无法生成服务文件。"
LUMORA_EXEC="\"$quoted\"" awk '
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
        print "ExecStart=" ENVIRON["LUMORA_EXEC"] (i > 0 ? substr(v, i) : "")
        next
    }
    print
}
END { exit n == 1 ? 0 : 1 }' "$unit_tmp/template" >"$unit_tmp/$unit_name" ||
    fail "服务文件模板的 [Service] 中须有且只有一行 ExecStart。"
chown 0:0 -- "$unit_tmp/$unit_name" || fail "无法设置服务文件的所有者。"
chmod 0644 -- "$unit_tmp/$unit_name" || fail "无法设置服务文件的权限。"
had_unit=no
if [ -f "$destination" ]; then
    cp -P --preserve=all -- "$destination" "$unit_tmp/previous" || fail "无法备份服务文件。"
    had_unit=yes
fi

# A daemon already running keeps its old program until it is restarted.
was_active=no
if systemctl is-active --quiet "$unit_name" 2>/dev/null; then
    was_active=yes
fi

# 4. The switch. Folders of an install made before generations were used are moved aside
# first (and back when the service does not start).
retired_client=no
retired_daemon=no
if [ -d "$client" ] && [ ! -L "$client" ]; then
    mv -T -- "$client" "$parent/.LumoraClient.old.$$" || fail "无法替换旧的 LumoraClient。"
    retired_client=yes
fi
if [ -d "$daemon" ] && [ ! -L "$daemon" ]; then
    mv -T -- "$daemon" "$parent/.LRePPPoE.old.$$" || fail "无法替换旧的 LRePPPoE。"
    retired_daemon=yes
fi
mv -f -T -- "$unit_tmp/$unit_name" "$destination" || fail "无法安装服务文件。"
for placed in "$client" "$daemon"; do
    if [ ! -L "$placed" ]; then
        ln -s -- ".lumora/${placed##*/}" "$placed" || fail "无法安装 ${placed##*/}。"
    fi
done
ln -s -- "${gen##*/}" "$parent/.lumora.next.$$" || fail "无法安装客户端。"
mv -f -T -- "$parent/.lumora.next.$$" "$parent/.lumora" || fail "无法安装客户端。"
new_gen=$gen
gen=""

# 5. The service; on failure everything goes back as it was.
roll_back() { # reason
    if [ -n "$old_gen" ]; then
        ln -s -- "$old_gen" "$parent/.lumora.back.$$" &&
            mv -f -T -- "$parent/.lumora.back.$$" "$parent/.lumora" || true
    else
        rm -f -- "$parent/.lumora" "$client" "$daemon" || true
        if [ "$retired_client" = yes ]; then
            mv -T -- "$parent/.LumoraClient.old.$$" "$client" || true
        fi
        if [ "$retired_daemon" = yes ]; then
            mv -T -- "$parent/.LRePPPoE.old.$$" "$daemon" || true
        fi
    fi
    if [ "$had_unit" = yes ]; then
        mv -f -T -- "$unit_tmp/previous" "$destination" || true
    else
        systemctl disable "$unit_name" >/dev/null 2>&1 || true
        rm -f -- "$destination" || true
    fi
    systemctl daemon-reload >/dev/null 2>&1 || true
    if [ "$was_active" = yes ]; then
        systemctl restart "$unit_name" >/dev/null 2>&1 || true
    fi
    gen=$new_gen
    fail "$1"
}

systemctl daemon-reload || roll_back "无法重新载入系统服务。"
systemctl enable --now "$unit_name" || roll_back "无法启动拨号服务。"
if [ "$was_active" = yes ]; then
    systemctl restart "$unit_name" || roll_back "无法重新启动拨号服务。"
fi
finished=yes

if [ -n "$old_gen" ]; then
    rm -rf -- "${parent:?}/$old_gen" || true
fi
rm -rf -- "$parent/.LumoraClient.old.$$" "$parent/.LRePPPoE.old.$$" || true
rm -rf -- "$unit_tmp" || true
