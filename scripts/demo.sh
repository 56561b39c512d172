#!/usr/bin/env bash
# Runs the built player against the music-server double as its LAN server, with folders of its own
# under the build tree so that nothing reaches the user's configuration (start-at-login entry included).
#   demo.sh            (make demo builds first; BUILD_DIR picks the build folder, default build)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
build=$(cd "$build" 2>/dev/null && pwd) || { echo "demo: no build folder at ${BUILD_DIR:-$root/build}; run: make demo" >&2; exit 1; }
program=$build/nuvex-music
demo=$build/demo
say() { printf 'demo: %s\n' "$*"; }
fail() { printf 'demo: %s\n' "$*" >&2; exit 1; }

[ -x "$program" ] || fail "$program is not built; run: make demo"
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || fail "no display: run the demo inside a desktop session (DISPLAY is not set)"
if (exec 3<>/dev/tcp/127.0.0.1/17600) 2>/dev/null; then
  fail "127.0.0.1:17600 is already in use (is Nuvex Music running?); quit it and try again"
fi

# The program's own folders. The sound server, the session bus and the X authority of the desktop
# session are still the user's, so they are named explicitly before the runtime folder moves.
user_runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
[ -n "${PULSE_SERVER:-}" ] || { [ -S "$user_runtime/pulse/native" ] && export PULSE_SERVER="unix:$user_runtime/pulse/native"; }
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { [ -S "$user_runtime/bus" ] && export DBUS_SESSION_BUS_ADDRESS="unix:path=$user_runtime/bus"; }
[ -n "${XAUTHORITY:-}" ] || { [ -f "$HOME/.Xauthority" ] && export XAUTHORITY="$HOME/.Xauthority"; }
mkdir -p "$demo"/{home,config,data,cache,state,runtime,tmp,music-server}
chmod 700 "$demo/runtime"
export HOME=$demo/home XDG_CONFIG_HOME=$demo/config XDG_DATA_HOME=$demo/data XDG_CACHE_HOME=$demo/cache
export XDG_STATE_HOME=$demo/state XDG_RUNTIME_DIR=$demo/runtime TMPDIR=$demo/tmp

# The double, on a free port of 127.0.0.1; it prints one JSON line once it serves.
lan_host=music.nuvex.lan
ready=$demo/music-server/ready.json
: >"$ready"
say "starting the demo music server (the first start makes its audio files with ffmpeg)…"
# Pictures are named by URLs on the player's loopback server, whose proxy reaches the double.
node "$root/testing/music-server/server.js" --port 0 --host "$lan_host" --enrolment approve \
  --public-base http://127.0.0.1:17600 \
  --state-dir "$demo/music-server" --cache-dir "$build/music-server-cache" >"$ready" 2>"$demo/music-server/log" &
double_pid=$!
program_pid=
# shellcheck disable=SC2317  # run by the EXIT trap
stop_all() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  kill "$double_pid" 2>/dev/null && wait "$double_pid" 2>/dev/null
}
trap stop_all EXIT
trap 'exit 130' INT TERM
for _ in $(seq 1 1200); do
  [ -s "$ready" ] && break
  kill -0 "$double_pid" 2>/dev/null || fail "the music server did not start: $(cat "$demo/music-server/log")"
  sleep 0.1
done
[ -s "$ready" ] || fail "the music server did not get ready within 120 s"
field() { node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[process.argv[2]]))' "$(head -n1 "$ready")" "$1"; }
port=$(field port)
ca=$(field caFile)
token=$(field token)

export NUVEX_LAN_HOST=$lan_host NUVEX_LAN_PORT=$port NUVEX_LAN_ADDRESSES=127.0.0.1,127.0.0.2 NUVEX_LAN_CA_FILE=$ca
export NUVEX_CLOUD_API_BASE=https://127.0.0.1:$port/api
export NUVEX_UPDATE_ENDPOINT=https://127.0.0.1:$port/desktop/latest.json
# Clients that use OpenSSL's default trust store also trust the demo CA (cloud API, update check).
cat /etc/ssl/certs/ca-certificates.crt "$ca" >"$demo/music-server/trust.pem" 2>/dev/null || cp "$ca" "$demo/music-server/trust.pem"
export SSL_CERT_FILE=$demo/music-server/trust.pem

cat <<TEXT

  Demo music server: https://$lan_host:$port (pinned to 127.0.0.1), user "demo".
  To sign in, paste this device token into "Paste a device token to connect.":

      $token

  Or choose "Request access" with any user name: the request is approved automatically.
  Then open an album and play a track. To end the demo, choose "Quit" in the tray menu, or, on a
  desktop that shows no tray, close the window.
  The player's folders are under $demo (nothing is written to your own configuration); the demo
  server's certificate and tokens stay there too, so a later run finds you signed in.

TEXT

"$program" &
program_pid=$!
up=0
for _ in $(seq 1 150); do
  if (exec 3<>/dev/tcp/127.0.0.1/17600) 2>/dev/null; then up=1; break; fi
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
if [ $up = 0 ]; then
  if kill -0 "$program_pid" 2>/dev/null; then
    say "the player is running, but its loopback server at 127.0.0.1:17600 has not opened after 15 s."
  else
    wait "$program_pid"
    status=$?
    program_pid=
    cat >&2 <<TEXT
demo: the player ended (status $status) without opening its loopback server at 127.0.0.1:17600.
demo: its start-up (engine, loopback server, window) is most likely not built into this version
demo: yet, so the demo cannot play. The demo music server was up; its log: $demo/music-server/log
TEXT
    exit 1
  fi
fi
wait "$program_pid"
status=$?
program_pid=
say "the player ended (status $status); stopping the music server"
exit "$status"
