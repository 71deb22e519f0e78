#!/usr/bin/env bash
# Fails when base/, sms/, link/, process/, cli/, store/ or gateway/ reach above their layer:
# base/ and sms/ may include only QtCore and their own headers, link/ QtCore, QtNetwork, base/
# and sms/-free headers of its own, process/ (child processes and termination signals) QtCore
# and base/, cli/ (the program telvor) QtCore, QtNetwork, base/, sms/, link/ and process/;
# store/ (the gateway's database) QtCore, QtSql, base/ (QtCore alone) and its own headers;
# gateway/ all of those but cli/, and no widgets. None includes app/ or sim/, and their library
# targets link no Widgets (sms/ and store/ no Network either), and the gateway does not link
# the program telvor.
# Inside gateway/ the rooms keep apart too: http/ includes no other room; api/ nothing of
# sending/ or incoming/ (what it needs of them the gateway hands it); sending/ and incoming/
# nothing of api/ or http/.
# Usage: check-layering.sh SOURCE_ROOT WIDGETS_INCLUDE_DIRS NETWORK_INCLUDE_DIRS
#                          SMS_LINK_LIBRARIES LINK_LINK_LIBRARIES CLI_LINK_LIBRARIES
#                          STORE_LINK_LIBRARIES GATEWAY_LINK_LIBRARIES
#                          (lists separated by ';')
set -euo pipefail
root=$1
IFS=';' read -r -a widget_dirs <<<"$2"
IFS=';' read -r -a network_dirs <<<"$3"
sms_libraries=$4
link_libraries=$5
cli_libraries=$6
store_libraries=$7
gateway_libraries=$8
status=0

# The header names that one Qt module provides, one a line.
module_headers() {
    local dir
    for dir in "$@"; do
        case $dir in
        */QtWidgets | */QtGui | */QtNetwork) ls "$dir" ;;
        esac
    done
}

# check FOLDER ALLOWED_PROJECT_FOLDERS FORBIDDEN_QT_HEADERS_FILE
check() {
    local folder=$1 allowed=$2 forbidden=$3 file line header
    while IFS= read -r line; do
        file=${line%%:*}
        header=$(sed -E 's/.*#include *[<"]([^>"]+)[>"].*/\1/' <<<"$line")
        case $header in
        */*)
            local top=${header%%/*}
            if [[ $top =~ ^(base|sms|link|process|cli|store|gateway|app|sim|tests|bench)$ ]] && [[ " $allowed " != *" $top "* ]]; then
                echo "FAIL: $file includes $header, above its layer" >&2
                status=1
            elif [[ $top =~ ^Qt ]] && grep -qxF "${header#*/}" "$forbidden"; then
                echo "FAIL: $file includes $header, from a module its layer does not use" >&2
                status=1
            fi
            ;;
        *)
            if grep -qxF "$header" "$forbidden"; then
                echo "FAIL: $file includes $header, from a module its layer does not use" >&2
                status=1
            fi
            ;;
        esac
    done < <(cd "$root" && grep -H '^[[:space:]]*#[[:space:]]*include' "$folder"/*.h "$folder"/*.cpp)
}

# check_room ROOM FORBIDDEN_ROOMS: no source of gateway/ROOM includes gateway/OTHER/… for an
# OTHER among the forbidden rooms.
check_room() {
    local room=$1 forbidden=$2 line other
    while IFS= read -r line; do
        for other in $forbidden; do
            if [[ $line =~ \#[[:space:]]*include[[:space:]]*\"gateway/$other/ ]]; then
                echo "FAIL: ${line%%:*} includes ${line#*include }, a room gateway/$room keeps out of" >&2
                status=1
            fi
        done
    done < <(cd "$root" && grep -H '^[[:space:]]*#[[:space:]]*include' "gateway/$room"/*.h "gateway/$room"/*.cpp)
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
module_headers "${widget_dirs[@]}" | sort -u >"$work/widgets"
{ cat "$work/widgets"; module_headers "${network_dirs[@]}"; } | sort -u >"$work/widgets+network"
for name in QtWidgets QtGui QtNetwork; do echo "$name"; done >>"$work/widgets+network"
for name in QtWidgets QtGui; do echo "$name"; done >>"$work/widgets"

check base "base" "$work/widgets+network"
check sms "sms" "$work/widgets+network"
check link "base link" "$work/widgets"
check process "base process" "$work/widgets+network"
check cli "base sms link process cli" "$work/widgets"
check store "base store" "$work/widgets+network"
check gateway "base sms link process store gateway" "$work/widgets"
check gateway/http "base gateway" "$work/widgets"
for room in api sending incoming; do
    check gateway/$room "base sms link process store gateway" "$work/widgets"
done
check_room http "api sending incoming"
check_room api "sending incoming"
check_room sending "api http"
check_room incoming "api http"

for library in Widgets Gui Network; do
    if [[ ";$sms_libraries;" == *"Qt6::$library;"* ]]; then
        echo "FAIL: telvor_sms links Qt6::$library" >&2
        status=1
    fi
    if [[ ";$store_libraries;" == *"Qt6::$library;"* ]]; then
        echo "FAIL: telvor_store links Qt6::$library" >&2
        status=1
    fi
done
for library in Widgets Gui; do
    if [[ ";$link_libraries;" == *"Qt6::$library;"* ]]; then
        echo "FAIL: telvor_link links Qt6::$library" >&2
        status=1
    fi
    if [[ ";$cli_libraries;" == *"Qt6::$library;"* || ";$cli_libraries;" == *";telvor_app;"* ]]; then
        echo "FAIL: telvor_cli_core links Qt6::$library or the window" >&2
        status=1
    fi
    if [[ ";$gateway_libraries;" == *"Qt6::$library;"* || ";$gateway_libraries;" == *";telvor_app;"* ||
        ";$gateway_libraries;" == *";telvor_cli_core;"* ]]; then
        echo "FAIL: telvor_gateway_core links Qt6::$library, the window or telvor" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "layering: base/, sms/, link/, process/, cli/, store/ and gateway/ stay within their layers, and the gateway's rooms apart"
exit $status
