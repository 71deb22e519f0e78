#!/usr/bin/env bash
# Runs a test program on the X11 platform under an Xvfb server of its own, for what can
# only be seen on a real screen. Usage: under-xvfb.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
# A start number of its own keeps xvfb-run -a clear of the smoke test run in parallel.
exec env LANG=C.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -n $((700 + $$ % 500)) \
    -s "-screen 0 1024x768x24" "$@"
