#!/bin/bash
# Runs inside the Debian root that test-package.sh boots under systemd-nspawn, as the one
# service of that boot (telvor-nspawn-check.service), with the packages' files in /debs.
# Writes what it finds to /results/report, its last line "status N", then powers off.
# The container's network has only loopback: the gateway and the simulator talk there.
exec >/results/report 2>&1
set -u
unit=telvor-gateway.service
status=0

fail() {
    echo "FAIL: $*"
    status=1
    failed_here=1
}

# ok TEXT: says TEXT unless a check failed since the last ok.
ok() {
    [ "${failed_here:-0}" = 1 ] || echo "ok: $*"
    failed_here=0
}

# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds, for at most SECONDS.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

property() {
    systemctl show -P "$1" "$unit"
}

stopped() {
    local state
    state=$(property ActiveState)
    [ "$state" = failed ] || [ "$state" = inactive ]
}

# The journal's lines about the gateway since the cursor given: its own, and systemd's
# about its unit (the one on a skipped start is not found by journalctl -u).
journal_since() {
    journalctl --no-pager -o cat --after-cursor="$1" | grep -F telvor-gateway
}

cursor() {
    journalctl --no-pager -n 0 --show-cursor | sed -n 's/^-- cursor: //p'
}

# journal_has CURSOR TEXT...: whether one line of the unit's journal since CURSOR holds
# every TEXT. journald writes a little after the fact, so callers wait for it.
journal_has() {
    local lines text
    lines=$(journal_since "$1")
    shift
    for text in "$@"; do
        lines=$(grep -F "$text" <<<"$lines") || return 1
    done
}

# start_unconfigured WHAT FILE TEXT: one start, which must end with exit status 2 and no
# restart, the journal naming FILE with TEXT on the same line.
start_unconfigured() {
    local what=$1 file=$2 text=$3 mark
    mark=$(cursor)
    systemctl reset-failed "$unit" 2>/dev/null
    systemctl start "$unit"
    wait_for 30 stopped || fail "$what: the gateway did not stop: $(property ActiveState)"
    [ "$(property ExecMainStatus)" = 2 ] || fail "$what: exit status $(property ExecMainStatus), not 2"
    [ "$(property NRestarts)" = 0 ] || fail "$what: restarted $(property NRestarts) times"
    [ "$(property ActiveState)" = failed ] || fail "$what: $(property ActiveState), not failed"
    wait_for 10 journal_has "$mark" "$file" "$text" ||
        fail "$what: no journal line names $file with $text: $(journal_since "$mark")"
    ok "$what: one start, exit status 2, no restart; the journal says: $(journal_since "$mark" | grep -F "$file" | head -1)"
}

# The answer to GET PATH on the gateway, headers and body, over bash's own TCP.
http_get() {
    exec 3<>/dev/tcp/127.0.0.1/8080 || return 1
    printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$1" >&3
    timeout 10 cat <&3
    exec 3>&-
}

healthy() {
    http_get /healthz 2>/dev/null | head -1 | grep -q ' 200 '
}

echo "systemd $(systemctl --version | head -1)"

# The package was installed while the root was made, without a running systemd. Removed
# and installed again here, its scripts meet one: the unit is gone (masked, as Debian's
# services are on removal) once removed and loaded again once installed, so each did
# reload systemd; it is never enabled.
[ "$(systemctl is-enabled "$unit" 2>&1)" = disabled ] || fail "the unit is $(systemctl is-enabled "$unit" 2>&1), not disabled"
dpkg -r telvor-gateway >/dev/null || fail "dpkg -r telvor-gateway"
case $(property LoadState) in
masked | not-found) ;;
*) fail "after removal systemd still has the unit: $(property LoadState)" ;;
esac
dpkg -i /debs/telvor-gateway.deb >/dev/null || fail "dpkg -i telvor-gateway"
[ "$(property LoadState)" = loaded ] || fail "after install systemd does not know the unit: $(property LoadState)"
[ "$(property NeedDaemonReload)" = no ] || fail "after install systemd needs a reload"
[ "$(systemctl is-enabled "$unit" 2>&1)" = disabled ] || fail "installing enabled the unit"
[ "$(stat -c %a /etc/telvor/tokens)" = 600 ] || fail "/etc/telvor/tokens is not mode 600"
[ "$(property ActiveState)" = inactive ] || fail "installing started the gateway"
ok "removal and install reload systemd and leave the unit disabled and stopped"

# As the package leaves it: no module in the configuration, no token.
start_unconfigured "no module" /etc/telvor/gateway.conf "module=tcp://HOST:PORT"

systemd-run --quiet --unit=telvor-sim-check --property=DynamicUser=yes /usr/bin/telvor-sim --gap 0
echo "module=tcp://127.0.0.1:1234" >>/etc/telvor/gateway.conf
start_unconfigured "no token" /etc/telvor/tokens "no token"

# An administrator who removed the tokens file gets a start that is skipped, the journal
# naming the file.
rm /etc/telvor/tokens
systemctl reset-failed "$unit"
mark=$(cursor)
systemctl start "$unit"
[ "$(property ExecMainPID)" = 0 ] || fail "the gateway ran without /etc/telvor/tokens"
wait_for 10 journal_has "$mark" "ConditionPathExists=/etc/telvor/tokens" ||
    fail "without the tokens file the journal does not name it: $(journal_since "$mark")"
ok "no tokens file: the start is skipped, the journal naming /etc/telvor/tokens"

(umask 077 && echo "check-token-0123456789" >/etc/telvor/tokens)
systemctl reset-failed "$unit" 2>/dev/null
systemctl start "$unit"
if wait_for 30 healthy; then
    ok "configured, the gateway answers /healthz: $(http_get /healthz | tail -1)"
else
    fail "the configured gateway does not answer /healthz: $(systemctl status --no-pager "$unit"; http_get /healthz)"
fi
[ "$(property NRestarts)" = 0 ] || fail "the configured gateway restarted $(property NRestarts) times"
exposure=$(systemd-analyze security "$unit" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: //p')
echo "systemd-analyze security: $exposure"
awk -v level="${exposure%% *}" 'BEGIN { exit !(level < 1.8) }' || fail "the exposure level $exposure is not below 1.8"
# The sandbox lets the dynamic user write its state folder alone.
[ -f /var/lib/private/telvor/telvor.db ] || fail "no database in /var/lib/private/telvor"

# Purge: the database folder and the tokens file go; the output says what stays, such
# as a secret the administrator put beside them.
echo "check-secret" >/etc/telvor/incoming-secret
purged=$(dpkg --purge telvor-gateway 2>&1) || fail "dpkg --purge: $purged"
echo "$purged" | sed 's/^/purge: /'
[ ! -e /var/lib/private/telvor ] && [ ! -e /var/lib/telvor ] || fail "purge left the database folder"
[ ! -e /etc/telvor/tokens ] || fail "purge left /etc/telvor/tokens"
grep -q "removed the database folder" <<<"$purged" || fail "purge does not say what it removed"
grep -q "left /etc/telvor.*/etc/telvor/incoming-secret" <<<"$purged" || fail "purge does not say what it left"
[ "$(property LoadState)" = not-found ] || fail "after purge systemd still has the unit: $(property LoadState)"
ok "purge removed the database and the tokens and said what it left"

echo "status $status"
systemctl poweroff 2>/dev/null
