#!/usr/bin/env bash
# Runs a command in a private copy of this machine, as root: a mount namespace whose root folder is
# an overlay over the real one, so that whatever the command writes outside the shared folders goes
# with it, and a system bus and polkit's real daemon of its own, which answers the actions named
# with --allow for the user as the rules say: yes, or no. Any other action gets polkit's own
# answer, which asks an administrator and, without an agent, refuses.
#
#   private-polkit.sh [--user NAME] [--answer yes|no] [--allow ACTION]... [--action FILE]...
#                     [--without FOLDER]... [--share FOLDER]... -- COMMAND...
#
# --action adds a polkit action file; --without removes a folder from the copy (e.g.
# /Applications); --share keeps a real folder as it is in the copy (/tmp always is), for what the
# command leaves behind. The command runs as root in the copy; its exit status is this script's.
set -euo pipefail

original=("$@")
user=nobody answer=yes allow=() actions=() without=() share=()
while (($#)); do
    case "$1" in
        --user) user="$2"; shift 2 ;;
        --answer) answer="$2"; shift 2 ;;
        --allow) allow+=("$2"); shift 2 ;;
        --action) actions+=("$(realpath "$2")"); shift 2 ;;
        --without) without+=("$2"); shift 2 ;;
        --share) share+=("$(realpath "$2")"); shift 2 ;;
        --) shift; break ;;
        *) echo "private-polkit.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
(($#)) || { echo "private-polkit.sh: no command" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "private-polkit.sh: needs root" >&2; exit 77; }
case "$answer" in yes) result=YES ;; no) result=NO ;; *) echo "bad --answer" >&2; exit 2 ;; esac

if [ -z "${KALDERIS_PRIVATE_COPY:-}" ]; then
    KALDERIS_PRIVATE_COPY=1 exec unshare --mount --propagation private -- "$0" "${original[@]}"
fi
unset KALDERIS_PRIVATE_COPY

layers=$(mktemp -d /tmp/private-copy.XXXXXX)
mount -t tmpfs tmpfs "$layers"
mkdir "$layers/upper" "$layers/work" "$layers/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" "$layers/root"
for folder in /proc /dev /sys /run /tmp "${share[@]}"; do
    mkdir -p "$layers/root$folder"
    mount --rbind "$folder" "$layers/root$folder"
done
for folder in "${without[@]}"; do
    rm -rf "${layers:?}/root$folder"
done

# Inside the copy: the bus, the rules, the actions, the daemon.
setup=$(cat <<'INNER'
set -euo pipefail
mount -t tmpfs -o mode=0755 tmpfs /run/dbus
mount -t tmpfs -o mode=0755 tmpfs /etc/polkit-1/rules.d
actions=/usr/share/polkit-1/actions
keep=$(mktemp -d)
cp -a "$actions/." "$keep/"
mount -t tmpfs -o mode=0755 tmpfs "$actions"
cp -a "$keep/." "$actions/"
rm -rf "$keep"
for file in $EXTRA_ACTIONS; do cp "$file" "$actions/"; done
{
    echo 'polkit.addRule(function(action, subject) {'
    echo "    var ids = [$ALLOWED];"
    echo "    if (subject.user == \"$POLKIT_USER\" && ids.indexOf(action.id) >= 0) {"
    echo "        return polkit.Result.$POLKIT_RESULT;"
    echo '    }'
    echo '});'
} > /etc/polkit-1/rules.d/10-test.rules
dbus-daemon --system --fork --print-pid > /run/dbus/daemon.pid
/usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &
echo $! > /run/dbus/polkitd.pid
for _ in $(seq 100); do
    if dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null |
        grep -q 'boolean true'; then
        break
    fi
    sleep 0.1
done
status=0
"$@" || status=$?
kill "$(cat /run/dbus/polkitd.pid)" "$(cat /run/dbus/daemon.pid)" 2>/dev/null || true
exit "$status"
INNER
)
allowed=""
for id in "${allow[@]}"; do allowed+="\"$id\","; done
exec env POLKIT_USER="$user" POLKIT_RESULT="$result" ALLOWED="${allowed%,}" \
    EXTRA_ACTIONS="${actions[*]}" chroot "$layers/root" /bin/bash -c "$setup" setup "$@"
