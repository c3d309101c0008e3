#!/bin/sh
# killSudoExpect.sh <sudo>: forgets the cached credentials of that sudo (the one the
# administrator steps ran) after an administrator step.
set -eu
exec </dev/null
if [ "$#" -eq 1 ] && [ -x "$1" ]; then
    "$1" -k 2>/dev/null || true
fi
