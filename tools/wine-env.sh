# Sourced by the scripts: one Xvfb display and one warm wineserver for every Wine process of the run.
# Both are stopped when the sourcing shell exits.
_vdtow_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${VDTOW_WINEPREFIX:-${HOME:-/root}/.cache/vdtow/wine64}"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A wineserver that was already running belongs to another run on this prefix: leave it alone.
_vdtow_own_server=1
_vdtow_server_socket() {
    [ -d "$WINEPREFIX" ] || return 1
    local server dir
    server="$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))"
    # Debian's Wine keeps the server in a private temporary folder that the prefix names.
    for dir in "/tmp/.wine-$(id -u)" "${TMPDIR:-/tmp}/$(cat "$WINEPREFIX/wineserver" 2>/dev/null)"; do
        [ -S "$dir/$server/socket" ] && return 0
    done
    return 1
}
_vdtow_server_socket && _vdtow_own_server=0
_vdtow_cleanup() {
    [ "$_vdtow_own_server" = 1 ] && wineserver -k >/dev/null 2>&1 || true
    [ -n "${_vdtow_xvfb_pid:-}" ] && kill "$_vdtow_xvfb_pid" >/dev/null 2>&1 || true
}
if [ -z "${DISPLAY:-}" ]; then
    _vdtow_fd_file="$(mktemp)"
    Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>"$_vdtow_fd_file" >/dev/null 2>&1 &
    _vdtow_xvfb_pid=$!
    for _ in $(seq 1 100); do [ -s "$_vdtow_fd_file" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 "$_vdtow_fd_file")"
    rm -f "$_vdtow_fd_file"
fi
trap _vdtow_cleanup EXIT
# Prefix first (created once), then a persistent wineserver, then a warm-up process whose
# background services must not hold the pipes of the first real test.
"$_vdtow_root/tools/wine-run" cmd /c exit </dev/null >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 || true  # already running when the prefix was just made
wine wineboot </dev/null >/dev/null 2>&1 || true
