# shellcheck shell=sh
# The first code of an administrator step that runs as root, compiled into the installer and
# handed to sudo as "/bin/sh -c <this text> <name> <run folder> <resources> <script> <args>..."
# (an argument vector: no file another user could swap). It trusts nothing on disk until it has
# checked it: the resources folder and every folder above it may be changed by nobody but root
# and the user who asked (SUDO_UID), and so may the two scripts it takes from there. It copies
# them into a folder only root can open ("<run>/LumoraInstaller/step.XXXXXX"), checks the copies
# there, and runs the script's copy in this same shell, so the script has the checks below for
# the files it reads itself. On failure prints "qorvid" and a one-line reason.
set -eu
exec </dev/null
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
umask 022
nl='
'

fail() {
    printf 'qorvid\n%s\n' "$1"
    exit 1
}

[ "$#" -ge 3 ] || fail "参数个数不对。"
run=$1
resources=$2
step_script=$3
shift 3
case $step_script in
installExpect.sh | unistallExpect.sh) ;;
*) fail "不认识的管理员步骤：$step_script" ;;
esac

# The user the step is done for: sudo's SUDO_UID (sudo sets it from the kernel's account of the
# caller), or whoever runs this when it is not run through sudo.
user_id=${SUDO_UID:-$(id -u)}
case $user_id in
'' | *[!0-9]*) fail "无法确定当前用户。" ;;
esac
self_id=$(id -u)

# Whether any of the paths has an ACL: GNU ls marks it with "+" after the mode.
has_acl() { # path...
    acl_modes=$(ls -ld -- "$@") || return 0
    case $nl$acl_modes in
    *"$nl"??????????+*) return 0 ;;
    esac
    return 1
}

# A group nobody but the user is in: the user's own primary group, named like the user.
private_group() { # gid
    group_line=$(getent group "$1") || return 1
    user_line=$(getent passwd "$user_id") || return 1
    user_name=${user_line%%:*}
    group_name=${group_line%%:*}
    group_members=${group_line##*:}
    [ "$group_name" = "$user_name" ] || return 1
    [ -z "$group_members" ] || [ "$group_members" = "$user_name" ] || return 1
    user_rest=${user_line#*:*:*:}
    [ "${user_rest%%:*}" = "$1" ]
}

# Whether someone other than root and the user may change an entry with these facts (as
# "stat -c '%u %g %f'" gives them, not following a link): owned by another user, writable by
# others (a folder with the sticky bit, owned by root, such as /tmp, only when sticky is given),
# or writable by a group that others are in; with an ACL the group bits are the mask, so any
# write right they allow counts as others'.
changeable() { # owner group raw-mode-in-hex path [sticky]
    [ "$1" = 0 ] || [ "$1" = "$user_id" ] || return 0
    mode=$((0x$3))
    [ $((mode & 0170000)) -ne $((0120000)) ] || return 1
    if [ $((mode & 2)) -ne 0 ]; then
        [ "${5-}" = sticky ] && [ "$1" = 0 ] && [ $((mode & 0171000)) -eq $((0041000)) ] ||
            return 0
    fi
    if [ $((mode & 16)) -ne 0 ]; then
        ! has_acl "$4" || return 0
        [ "$2" = 0 ] || private_group "$2" || return 0
    fi
    return 1
}

# A path root reads from: absolute, through no link, and neither it nor any folder above it
# changeable by others, as sudo and sshd check their own files. One stat for the path and the
# folders above it that this run has not checked yet.
checked_paths=$nl
check_source() { # path
    case $1 in
    /*) ;;
    *) fail "拒绝使用相对路径：$1" ;;
    esac
    [ "$(readlink -f -- "$1")" = "$1" ] || fail "拒绝使用含有符号链接的路径：$1"
    checked=$1
    set --
    while :; do
        case $checked_paths in
        *"$nl$checked$nl"*) break ;;
        esac
        set -- "$@" "$checked"
        [ "$checked" != / ] || break
        checked=${checked%/*}
        [ -n "$checked" ] || checked=/
    done
    [ "$#" -gt 0 ] || return 0
    facts=$(stat -c '%u %g %f' -- "$@") || fail "无法检查：$1"
    for checked in "$@"; do
        # shellcheck disable=SC2086
        if changeable ${facts%%"$nl"*} "$checked" sticky; then
            fail "可被其他用户修改，拒绝使用：$checked"
        fi
        facts=${facts#*"$nl"}
        checked_paths=$checked_paths$checked$nl
    done
}

# Every entry of the trees under checked paths: none writable by others. (Who owns them is
# checked on the copy, which keeps its owners: an entry another user swaps in is theirs.)
check_tree() { # folder...
    find "$@" ! -type l -perm /022 >"$step/writable" || fail "无法检查：$1"
    while IFS= read -r found; do
        facts=$(stat -c '%u %g %f' -- "$found") || fail "无法检查：$found"
        # shellcheck disable=SC2086
        if changeable $facts "$found"; then
            fail "可被其他用户修改，拒绝使用：$found"
        fi
    done <"$step/writable"
}

# The folder only root can open: the steps' lock and the steps' private copies live in it.
# Others may look up a name in it (the installer sees whether the lock is held) but not list,
# open or change anything.
private=$run/LumoraInstaller
case $run in
/*/run | /run) ;;
*) fail "拒绝使用该路径：$run" ;;
esac
[ -d "$run" ] && [ ! -L "$run" ] || fail "不是目录：$run"
if [ ! -e "$private" ] && [ ! -L "$private" ]; then
    mkdir -m 0711 -- "$private" 2>/dev/null || [ -d "$private" ] || fail "无法创建目录：$private"
fi
[ -d "$private" ] && [ ! -L "$private" ] || fail "不是目录：$private"
case $(stat -c '%u %a' -- "$private") in
"$self_id 711") ;;
"$self_id "*) chmod 0711 -- "$private" || fail "无法设置权限：$private" ;;
*) fail "不属于当前用户：$private" ;;
esac
! has_acl "$private" || fail "拒绝使用带有访问控制列表的目录：$private"

check_source "$resources"
for name in "$step_script" adminCommon.sh; do
    [ -f "$resources/$name" ] && [ ! -L "$resources/$name" ] || fail "不是普通文件：$resources/$name"
done
facts=$(stat -c '%u %g %f' -- "$resources/$step_script" "$resources/adminCommon.sh") ||
    fail "无法检查：$resources"
for name in "$step_script" adminCommon.sh; do
    # shellcheck disable=SC2086
    if changeable ${facts%%"$nl"*} "$resources/$name"; then
        fail "可被其他用户修改，拒绝使用：$resources/$name"
    fi
    facts=${facts#*"$nl"}
done

step=""
trap '[ -z "$step" ] || rm -rf -- "$step"' EXIT
trap 'exit 129' HUP
trap 'exit 143' TERM
step=$(mktemp -d "$private/step.XXXXXX") || fail "无法创建临时目录：$private"
cp -- "$resources/$step_script" "$resources/adminCommon.sh" "$step/" &&
    chmod 0600 -- "$step/$step_script" "$step/adminCommon.sh" || fail "无法复制：$resources"
[ "$(stat -c '%u %a' -- "$step/$step_script" "$step/adminCommon.sh")" = \
    "$self_id 600$nl$self_id 600" ] && ! has_acl "$step/$step_script" "$step/adminCommon.sh" ||
    fail "复制的脚本不安全：$step"

# shellcheck disable=SC1090
. "$step/$step_script"
