# shellcheck shell=sh
# Sourced by installExpect.sh and unistallExpect.sh, which both run as root and define fail()
# (print "qorvid" and the reason, exit 1) before they source this file. What the two share:
# the checks of the paths they replace or delete, the lock that keeps two runs apart, and the
# removal of what a killed run left behind.

# A path the script may replace or delete: absolute, not "/", no empty, "." or ".." parts, and
# named as expected (a pattern such as "*.service").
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

# The installed layout: the unit's destination, the client and daemon folders side by side, and
# the run folder. Sets parent, unit_folder and unit_name.
check_layout() { # unit-destination client-folder daemon-folder run-folder
    check_name "$1" "*.service"
    if [ -L "$1" ] || { [ -e "$1" ] && [ ! -f "$1" ]; }; then
        fail "不是普通文件：$1"
    fi
    check_placed "$2" LumoraClient
    check_placed "$3" LRePPPoE
    parent=${2%/*}
    [ "${3%/*}" = "$parent" ] || fail "客户端与拨号服务必须安装在同一目录下。"
    check_name "$4" run
    [ -d "$4" ] && [ ! -L "$4" ] || fail "不是目录：$4"
    unit_folder=${1%/*}
    unit_name=${1##*/}
}

# The lock "<run>/LumoraInstaller.lock" on descriptor 9, held until the script ends: a second
# run meanwhile is refused.
take_lock() { # run-folder
    lock=$1/LumoraInstaller.lock
    [ ! -L "$lock" ] || fail "拒绝使用符号链接：$lock"
    exec 9>>"$lock"
    flock -n 9 || fail "另一个安装或卸载操作正在进行，请稍后再试。"
}

# Leftovers of a killed run: generations not installed, half-made switch links, the unit's
# private folders, the trees an earlier version staged or moved aside; and, when no generation
# is installed, the folder links. Sets current to the installed generation ("" for none).
# Needs client, daemon, parent, unit_folder and unit_name.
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
