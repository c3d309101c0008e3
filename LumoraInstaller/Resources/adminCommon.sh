# shellcheck shell=sh
# Sourced by installExpect.sh and unistallExpect.sh, which run as root from the installer's root
# entry (check_source, check_tree, nl, user_id, self_id, run, private and step
# come from there) and define fail() (print "qorvid" and the reason, exit 1) before they source
# this file. What the two share: the checks of the paths they replace or delete, their own PATH,
# the lock that keeps two runs apart, the switch record that makes a change of the installed
# files reversible as one, and the removal of what a killed run left behind.
#
# The installed layout under <parent> (the folder of the client and daemon folders):
#   .lumora -> .lumora.XXXXXX      the installed generation: LumoraClient/, LRePPPoE/ and
#                                  system.list (the system files it installed, one path under
#                                  the root a line)
#   LumoraClient -> .lumora/LumoraClient, LRePPPoE -> .lumora/LRePPPoE
# and the unit and the system files as plain files at their places. A change of any of them
# goes through the switch record "<parent>/.lumora.switch": while it exists each changed file
# has its previous version beside it (".<name>.lumora-old") and the next run puts everything
# back as the record says before it does anything else.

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

# Whether the path is a link to /dev/null, as systemctl mask leaves a unit.
masked() { # path
    [ -L "$1" ] && [ "$(readlink -- "$1")" = /dev/null ]
}

# The installed layout: the unit's destination, the client and daemon folders side by side, and
# the run folder. Sets parent, root (the folder that stands for "/", "" in real use),
# unit_folder, unit_name and the own PATH.
check_layout() { # unit-destination client-folder daemon-folder run-folder
    check_name "$1" "*.service"
    if masked "$1"; then
        :
    elif [ -L "$1" ] || { [ -e "$1" ] && [ ! -f "$1" ]; }; then
        fail "不是普通文件：$1"
    fi
    check_placed "$2" LumoraClient
    check_placed "$3" LRePPPoE
    parent=${2%/*}
    [ "${3%/*}" = "$parent" ] || fail "客户端与拨号服务必须安装在同一目录下。"
    check_name "$4" run
    [ "$4" = "$run" ] || fail "拒绝使用该路径：$4"
    unit_folder=${1%/*}
    unit_name=${1##*/}
    root=${run%/run}
    # A sandbox root (tests, try-installer) brings its own stand-ins for the programs the steps
    # run, in its usr/local/bin; a real install runs the system's only.
    if [ -n "$root" ]; then
        check_source "$root"
        if [ -d "$root/usr/local/bin" ]; then
            check_tree "$root/usr/local/bin"
            PATH=$root/usr/local/bin:$PATH
        fi
    fi
}

# The lock "<private>/lock" (0600 in the folder only root can open) on descriptor 9, held
# until the script ends: a second run meanwhile is refused.
take_lock() {
    lock=$private/lock
    [ ! -L "$lock" ] || fail "拒绝使用符号链接：$lock"
    umask 077
    exec 9>>"$lock"
    umask 022
    [ "$(stat -c '%u %a' -- "$lock")" = "$self_id 600" ] || fail "锁文件的所有者或权限不对：$lock"
    flock -n 9 || fail "另一个安装或卸载操作正在进行，请稍后再试。"
}

# Where a file's staged new version (staged_path) and its previous version (backup_path) wait
# beside it.
staged_of() { # path
    staged_path=${1%/*}/.${1##*/}.lumora-new
}
backup_of() { # path
    backup_path=${1%/*}/.${1##*/}.lumora-old
}

# The list of the system files a generation installed, one path under the root a line: sets
# list_path ("" for no generation or one without the list).
list_of() { # generation
    list_path=""
    if [ -n "$1" ] && [ -f "$parent/$1/system.list" ]; then
        list_path=$parent/$1/system.list
    fi
}

# A generation's list in one string, each line between line feeds: sets list.
read_list() { # generation
    list=$nl
    list_of "$1"
    if [ -n "$list_path" ]; then
        while IFS= read -r line; do
            list=$list$line$nl
        done <"$list_path"
    fi
}

# Whether a line is in a list read_list made.
in_list() { # line list
    case $2 in
    *"$nl$1$nl"*) return 0 ;;
    esac
    return 1
}

# Removes the staged and previous versions of the system files a generation lists.
drop_versions() { # generation
    list_of "$1"
    [ -n "$list_path" ] || return 0
    set --
    while IFS= read -r rel; do
        staged_of "$root/$rel"
        backup_of "$root/$rel"
        for version in "$staged_path" "$backup_path"; do
            if [ -e "$version" ] || [ -L "$version" ]; then
                set -- "$@" "$version"
            fi
        done
    done <"$list_path"
    [ "$#" -eq 0 ] || rm -f -- "$@"
}

# The unit's state as systemd has it, for the switch record.
unit_facts() {
    had_unit=no
    was_masked=no
    was_enabled=no
    was_active=no
    if masked "$destination"; then
        had_unit=yes
        was_masked=yes
    elif [ -f "$destination" ]; then
        had_unit=yes
    fi
    if [ "$systemd" = yes ] && [ "$was_masked" = no ]; then
        if systemctl is-enabled --quiet "$unit_name" 2>/dev/null; then
            was_enabled=yes
        fi
        if systemctl is-active --quiet "$unit_name" 2>/dev/null; then
            was_active=yes
        fi
    fi
}

# Opens the switch: from here every change is undone by roll_back (or by the next run).
open_switch() { # old-generation new-generation
    record=$parent/.lumora.switch
    printf 'old %s\nnew %s\nunit %s\nmasked %s\nenabled %s\nactive %s\n' "${1:--}" "${2:--}" \
        "$had_unit" "$was_masked" "$was_enabled" "$was_active" >"$record.tmp" &&
        mv -f -T -- "$record.tmp" "$record" || {
        rm -f -- "$record.tmp"
        fail "无法写入：$record"
    }
    switch_open=yes
}

# Puts back what the open switch changed, as its record says: the previous versions of the
# unit and the system files, the installed generation, the folder links and the unit's state.
roll_back_switch() {
    old_gen=""
    new_gen=""
    while read -r key value; do
        case $key in
        old | new)
            case $value in
            .lumora.??????) ;;
            *) value="" ;;
            esac
            eval "${key}_gen=\$value"
            ;;
        unit) had_unit=$value ;;
        masked) was_masked=$value ;;
        enabled) was_enabled=$value ;;
        active) was_active=$value ;;
        esac
    done <"$parent/.lumora.switch"
    # A link to the new generation that did not take its place.
    rm -f -- "$parent/.lumora.next" || true
    # A unit that was not there goes while systemd still knows its file.
    if [ "$systemd" = yes ] && [ "$had_unit" = no ] && [ -f "$destination" ]; then
        systemctl disable --now "$unit_name" >/dev/null 2>&1 || true
    fi
    read_list "$old_gen"
    for gen_of_list in "$new_gen" "$old_gen"; do
        list_of "$gen_of_list"
        [ -n "$list_path" ] || continue
        while IFS= read -r rel; do
            if in_list "$rel" "$list"; then
                put_back "$root/$rel" yes
            else
                put_back "$root/$rel" no
            fi
        done <"$list_path"
    done
    put_back "$destination" "$had_unit"
    if [ -n "$old_gen" ]; then
        ln -s -- "$old_gen" "$parent/.lumora.back" &&
            mv -f -T -- "$parent/.lumora.back" "$parent/.lumora" || return 1
        for placed in "$client" "$daemon"; do
            [ -e "$placed" ] || [ -L "$placed" ] || ln -s -- ".lumora/${placed##*/}" "$placed" ||
                return 1
        done
    else
        rm -f -- "$parent/.lumora" "$client" "$daemon" || return 1
    fi
    if [ "$systemd" = yes ]; then
        systemctl daemon-reload >/dev/null 2>&1 || true
        if [ "$had_unit" = yes ] && [ "$was_masked" = no ]; then
            if [ "$was_enabled" = yes ]; then
                systemctl enable "$unit_name" >/dev/null 2>&1 || true
            else
                systemctl disable "$unit_name" >/dev/null 2>&1 || true
            fi
            if [ "$was_active" = yes ]; then
                systemctl restart "$unit_name" >/dev/null 2>&1 || true
            else
                systemctl stop "$unit_name" >/dev/null 2>&1 || true
            fi
        fi
    fi
    rm -f -- "$parent/.lumora.switch"
    switch_open=no
}

# One file back as it was: its previous version, or gone when it was not there. The previous
# version is a second link to the file until the new one replaces it.
put_back() { # path was-there
    backup_of "$1"
    # shellcheck disable=SC3013 # dash, bash and busybox sh all have -ef
    if [ "$backup_path" -ef "$1" ]; then
        rm -f -- "$backup_path" || true
    elif [ -e "$backup_path" ] || [ -L "$backup_path" ]; then
        mv -f -T -- "$backup_path" "$1" || true
    elif [ "$2" = no ]; then
        rm -f -- "$1" || true
    fi
}

# The leftovers of a killed run: first an open switch is rolled back; then generations not
# installed go (with the staged and previous versions of the files they list), and so do the
# staged and previous versions of the installed generation's files and of the unit, the steps'
# private copies but this run's, and the folders an earlier version of this script moved aside
# (put back first when their place is empty). A folder link that is missing while its tree is in
# the installed generation is made again; without an installed generation the folder links go.
# Sets current to the installed generation ("" for none).
tidy() {
    if [ -e "$parent/.lumora.switch" ]; then
        roll_back_switch || fail "无法恢复上次中断的操作。"
    fi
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
    for placed in "$client" "$daemon"; do
        name=${placed##*/}
        if [ ! -e "$placed" ] && [ ! -L "$placed" ]; then
            for aside in "$parent/.$name.old."*; do
                if [ -d "$aside" ] && [ ! -L "$aside" ]; then
                    mv -T -- "$aside" "$placed" || fail "无法恢复：$placed"
                    break
                fi
            done
        fi
        if [ -n "$current" ] && [ ! -e "$placed" ] && [ ! -L "$placed" ] &&
            [ -d "$parent/$current/$name" ]; then
            ln -s -- ".lumora/$name" "$placed" || fail "无法恢复：$placed"
        fi
    done
    for entry in "$parent"/.lumora.* "$parent"/.LumoraClient.new.* "$parent"/.LumoraClient.old.* \
        "$parent"/.LRePPPoE.new.* "$parent"/.LRePPPoE.old.* "$unit_folder/.$unit_name".* \
        "$private"/step.*; do
        if { [ -e "$entry" ] || [ -L "$entry" ]; } && [ "$entry" != "$parent/$current" ] &&
            [ "$entry" != "$step" ]; then
            case $entry in
            "$parent"/.lumora.??????)
                # Its list names them: it stays until they are gone.
                drop_versions "${entry##*/}" || fail "无法删除上次留下的临时文件：$entry"
                ;;
            esac
            rm -rf -- "$entry" || fail "无法删除上次留下的临时文件：$entry"
        fi
    done
    drop_versions "$current" || fail "无法删除上次留下的临时文件。"
    if [ -z "$current" ]; then
        for link in "$client" "$daemon"; do
            if [ -L "$link" ]; then
                rm -f -- "$link" || fail "无法删除：$link"
            fi
        done
    fi
}

# Folders of an install made before generations were used become the installed generation's
# trees, reached through their links as a new install's are. Between the move of a folder and
# its link a kill leaves the link missing; the next run's tidy makes it.
adopt_folders() {
    for placed in "$client" "$daemon"; do
        name=${placed##*/}
        if [ -d "$placed" ] && [ ! -L "$placed" ]; then
            if [ -z "$current" ]; then
                adopted=$(mktemp -d "$parent/.lumora.XXXXXX") || fail "无法创建临时目录：$parent"
                if ! { chmod 00755 -- "$adopted" &&
                    ln -s -- "${adopted##*/}" "$parent/.lumora.next" &&
                    mv -f -T -- "$parent/.lumora.next" "$parent/.lumora"; }; then
                    rm -rf -- "$adopted" "$parent/.lumora.next"
                    fail "无法替换旧的 $name。"
                fi
                current=${adopted##*/}
            fi
            mv -T -- "$placed" "$parent/$current/$name" || fail "无法替换旧的 $name。"
            if ! ln -s -- ".lumora/$name" "$placed"; then
                mv -T -- "$parent/$current/$name" "$placed" || true
                fail "无法替换旧的 $name。"
            fi
        fi
    done
}

# What the system files of a list are for, as the follow-up commands need it.
note_kinds() { # relative-path
    case $1 in
    etc/udev/rules.d/*) udev_changed=yes ;;
    usr/share/applications/*) desktop_changed=yes ;;
    usr/share/icons/*) icons_changed=yes ;;
    esac
}

# After a change of udev rules, desktop entries or icons, the programs that read them are told,
# as far as they are there: best-effort, the change itself is done.
follow_up() {
    if [ "$udev_changed" = yes ] && command -v udevadm >/dev/null 2>&1; then
        udevadm control --reload >/dev/null 2>&1 || true
        udevadm trigger --action=change --subsystem-match=tty >/dev/null 2>&1 || true
    fi
    if [ "$desktop_changed" = yes ] && [ -d "$root/usr/share/applications" ] &&
        command -v update-desktop-database >/dev/null 2>&1; then
        update-desktop-database -q "$root/usr/share/applications" >/dev/null 2>&1 || true
    fi
    if [ "$icons_changed" = yes ] && [ -d "$root/usr/share/icons/hicolor" ] &&
        command -v gtk-update-icon-cache >/dev/null 2>&1; then
        gtk-update-icon-cache -q -t -f "$root/usr/share/icons/hicolor" >/dev/null 2>&1 || true
    fi
}
