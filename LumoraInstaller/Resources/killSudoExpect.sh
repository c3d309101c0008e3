#!/bin/sh
# killSudoExpect.sh: forgets sudo's cached credentials after an administrator step.
set -eu
exec </dev/null
if command -v sudo >/dev/null 2>&1; then
    sudo -k 2>/dev/null || true
fi
