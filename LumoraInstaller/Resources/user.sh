#!/bin/sh
# user.sh: the name of the user who runs the installer.
set -eu
exec </dev/null
id -un || {
    printf 'qorvid\n%s\n' "无法取得当前用户名。"
    exit 1
}
