#!/usr/bin/env bash
# The test bed: a private PulseAudio server with null sinks "Alpha" (default) and "Beta",
# Xvfb with openbox, and a D-Bus session bus, all under one state folder, stopped by process id.
#   testbed.sh start DIR   start everything, write DIR/env (source it to use the bed)
#   testbed.sh stop DIR    stop what DIR/pids lists
set -euo pipefail

cmd=${1:?usage: testbed.sh start|stop DIR}
dir=${2:?usage: testbed.sh start|stop DIR}

wait_for() { # seconds, then a command that must succeed
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= end)); then echo "testbed: timed out waiting for: $*" >&2; return 1; fi
    sleep 0.1
  done
}

sinks_awake() { # both sinks run with a short buffer
  local n
  n=$(pactl list sinks | awk '/Latency:/ && $2 < 100000 {n++} END {print n+0}')
  [ "$n" -ge 2 ]
}

start() {
  rm -rf "$dir"
  mkdir -p "$dir"/{home,runtime,config,data,cache,state,tmp,pulse}
  chmod 700 "$dir/runtime"
  : >"$dir/pids"
  local env=$dir/env
  {
    echo "export HOME='$dir/home'"
    echo "export XDG_RUNTIME_DIR='$dir/runtime'"
    echo "export XDG_CONFIG_HOME='$dir/config'"
    echo "export XDG_DATA_HOME='$dir/data'"
    echo "export XDG_CACHE_HOME='$dir/cache'"
    echo "export XDG_STATE_HOME='$dir/state'"
    echo "export TMPDIR='$dir/tmp'"
  } >"$env"
  # shellcheck source=/dev/null
  source "$env"

  # Sound: a server of our own with its own socket; nothing of the user's is read.
  local pulse_socket=$dir/pulse/native
  cat >"$dir/pulse/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_socket
load-module module-null-sink sink_name=alpha format=float32le rate=48000 channels=2 sink_properties=device.description=Alpha
load-module module-null-sink sink_name=beta format=float32le rate=48000 channels=2 sink_properties=device.description=Beta
set-default-sink alpha
PA
  PULSE_RUNTIME_PATH=$dir/pulse PULSE_STATE_PATH=$dir/pulse \
    pulseaudio -n -F "$dir/pulse/default.pa" --exit-idle-time=-1 --daemonize=no \
    --disallow-exit --disable-shm=true --log-target=file:"$dir/pulse/log" >/dev/null 2>&1 &
  echo $! >>"$dir/pids"
  echo "export PULSE_SERVER='unix:$pulse_socket'" >>"$env"
  echo "export SDL_AUDIODRIVER=pulseaudio" >>"$env"
  export PULSE_SERVER=unix:$pulse_socket
  wait_for 10 pactl info
  # An idle null sink sleeps for its whole 2 s buffer, so a new stream would wait up to 2 s
  # for its first callback. A silent low-latency stream on each sink keeps them awake.
  local sink
  for sink in alpha beta; do
    pacat --playback -d "$sink" --latency-msec=20 --raw --format=float32le --rate=48000 \
      --channels=2 --client-name="keepalive-$sink" /dev/zero >/dev/null 2>&1 &
    echo $! >>"$dir/pids"
  done
  wait_for 10 sinks_awake

  # Display: Xvfb picks a free display number and tells it on a pipe.
  local fifo=$dir/displayfd
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
  echo $! >>"$dir/pids"
  local display
  read -r -t 10 display <"$fifo"
  rm -f "$fifo"
  echo "export DISPLAY=':$display'" >>"$env"
  echo "export GDK_BACKEND=x11" >>"$env"
  export DISPLAY=:$display

  # Session bus, then the window manager on it.
  local bus=$dir/runtime/bus
  dbus-daemon --session --address="unix:path=$bus" --nofork --nopidfile --nosyslog >"$dir/dbus.log" 2>&1 &
  echo $! >>"$dir/pids"
  echo "export DBUS_SESSION_BUS_ADDRESS='unix:path=$bus'" >>"$env"
  wait_for 10 test -S "$bus"
  DBUS_SESSION_BUS_ADDRESS=unix:path=$bus openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 10 xprop -root _NET_SUPPORTING_WM_CHECK
}

stop() {
  [ -f "$dir/pids" ] || return 0
  local pid
  while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$dir/pids"
  sleep 0.2
  while read -r pid; do kill -9 "$pid" 2>/dev/null || true; done <"$dir/pids"
  rm -f "$dir/pids"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: testbed.sh start|stop DIR" >&2; exit 2 ;;
esac
