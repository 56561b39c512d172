#!/usr/bin/env bash
# The test bed: a private sound server with null sinks "Alpha" (default) and "Beta",
# Xvfb with openbox, and a D-Bus session bus, all under one state folder, stopped by process id.
#   testbed.sh start DIR                 start everything, write DIR/env (source it to use the bed)
#   testbed.sh stop DIR                  stop what DIR/pids and DIR/sound.pids list
#   testbed.sh sound-stop DIR            stop the sound server alone (as if it went away)
#   testbed.sh sound-start DIR           start it again, with the same sinks and socket
#   testbed.sh sink-add DIR NAME TEXT    add a null sink NAME described as TEXT (hot-plug)
#   testbed.sh sink-remove DIR NAME      take that sink away again (unplug)
#   testbed.sh default-alpha DIR         make Alpha the default again, every keep-alive on its sink
# The sound server is PulseAudio, or with NUVEX_SOUND_SERVER=pipewire at start PipeWire with
# WirePlumber and its PulseAudio server; the choice is kept in DIR/env. Either way the program
# and the tools reach it through PULSE_SERVER.
set -euo pipefail

usage="usage: testbed.sh start|stop|sound-stop|sound-start|default-alpha DIR, or sink-add DIR NAME TEXT, or sink-remove DIR NAME"
cmd=${1:?$usage}
dir=${2:?$usage}

wait_for() { # seconds, then a command that must succeed
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= end)); then echo "testbed: timed out waiting for: $*" >&2; return 1; fi
    sleep 0.1
  done
}

sink_module() { # NAME: loads a null sink taking the mixer's format, and a keep-alive on it
  pactl load-module module-null-sink sink_name="$1" format=float32le rate=48000 channels=2 \
    sink_properties=device.description="$2" >/dev/null
  # An idle null sink sleeps for its whole 2 s buffer, so a new stream would wait up to 2 s
  # for its first callback. A silent low-latency stream keeps it awake.
  pacat --playback -d "$1" --latency-msec=20 --raw --format=float32le --rate=48000 \
    --channels=2 --client-name="keepalive-$1" /dev/zero >/dev/null 2>&1 &
  echo $! >>"$dir/sound.pids"
}

sink_awake() { # NAME: the sink runs with a short buffer
  pactl list sinks | awk -v name="Name: $1" '$0 ~ name {found=1} found && /Latency:/ {print ($2 < 100000); exit}' | grep -q 1
}

start_sound() {
  : >"$dir/sound.pids"
  local server=${NUVEX_SOUND_SERVER:-pulseaudio}
  case $server in
    pulseaudio)
      # A server of our own with its own socket; nothing of the user's is read.
      local pulse_socket=$dir/pulse/native
      cat >"$dir/pulse/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_socket
PA
      PULSE_RUNTIME_PATH=$dir/pulse PULSE_STATE_PATH=$dir/pulse \
        pulseaudio -n -F "$dir/pulse/default.pa" --exit-idle-time=-1 --daemonize=no \
        --disallow-exit --disable-shm=true --log-target=file:"$dir/pulse/log" >/dev/null 2>&1 &
      echo $! >>"$dir/sound.pids"
      ;;
    pipewire)
      # The PulseAudio server of PipeWire listens in XDG_RUNTIME_DIR/pulse; the graph's state
      # (default sink and the like) stays in the bed's own folders.
      pipewire >"$dir/pipewire.log" 2>&1 &
      echo $! >>"$dir/sound.pids"
      wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0"
      wireplumber >"$dir/wireplumber.log" 2>&1 &
      echo $! >>"$dir/sound.pids"
      pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
      echo $! >>"$dir/sound.pids"
      ;;
    *) echo "testbed: unknown sound server $server" >&2; return 1 ;;
  esac
  wait_for 10 pactl info
  sink_module alpha Alpha
  sink_module beta Beta
  pactl set-default-sink alpha
  wait_for 10 sink_awake alpha
  wait_for 10 sink_awake beta
}

stop_pids() { # FILE
  [ -f "$1" ] || return 0
  local pid
  while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$1"
  # Gone for sure before anything starts again in their place.
  local end=$((SECONDS + 5))
  while read -r pid; do
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < end)); do sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  done <"$1"
  rm -f "$1"
}

start() {
  rm -rf "$dir"
  mkdir -p "$dir"/{home,runtime,config,data,cache,state,tmp,pulse}
  chmod 700 "$dir/runtime"
  : >"$dir/pids"
  local env=$dir/env
  local server=${NUVEX_SOUND_SERVER:-pulseaudio}
  local pulse_socket=$dir/pulse/native
  [ "$server" = pipewire ] && pulse_socket=$dir/runtime/pulse/native
  {
    echo "export HOME='$dir/home'"
    echo "export XDG_RUNTIME_DIR='$dir/runtime'"
    echo "export XDG_CONFIG_HOME='$dir/config'"
    echo "export XDG_DATA_HOME='$dir/data'"
    echo "export XDG_CACHE_HOME='$dir/cache'"
    echo "export XDG_STATE_HOME='$dir/state'"
    echo "export TMPDIR='$dir/tmp'"
    echo "export PULSE_SERVER='unix:$pulse_socket'"
    echo "export NUVEX_SOUND_SERVER='$server'"
    echo "export NUVEX_TESTBED_DIR='$dir'"
  } >"$env"
  # SDL picks its sound driver by itself, as on a user's desktop.
  echo "unset SDL_AUDIODRIVER" >>"$env"
  # shellcheck source=/dev/null
  source "$env"

  # Session bus first: WirePlumber needs it.
  local bus=$dir/runtime/bus
  dbus-daemon --session --address="unix:path=$bus" --nofork --nopidfile --nosyslog >"$dir/dbus.log" 2>&1 &
  echo $! >>"$dir/pids"
  echo "export DBUS_SESSION_BUS_ADDRESS='unix:path=$bus'" >>"$env"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$bus
  wait_for 10 test -S "$bus"

  start_sound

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

  # The window manager on the session bus.
  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 10 xprop -root _NET_SUPPORTING_WM_CHECK
}

stop() {
  stop_pids "$dir/sound.pids"
  stop_pids "$dir/pids"
}

in_bed() { # the bed's environment for the sound commands
  # shellcheck source=/dev/null
  source "$dir/env"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  sound-stop) in_bed; stop_pids "$dir/sound.pids" ;;
  sound-start) in_bed; start_sound ;;
  sink-add) in_bed; sink_module "${3:?$usage}" "${4:?$usage}"; wait_for 10 sink_awake "$3" ;;
  sink-remove)
    in_bed
    pactl list short modules | awk -v arg="sink_name=${3:?$usage} " '$0 ~ arg {print $1}' |
      while read -r module; do pactl unload-module "$module"; done
    ;;
  default-alpha)
    in_bed
    pactl set-default-sink alpha
    # A change of the default sink moves streams onto the new one, keep-alives too.
    pactl list sink-inputs | awk '/^Sink Input #/ { id = substr($3, 2) }
      /application.name = "keepalive-/ { match($0, /keepalive-[a-z0-9_]+/); print id, substr($0, RSTART + 10, RLENGTH - 10) }' |
      while read -r input sink; do pactl move-sink-input "$input" "$sink" 2>/dev/null || true; done
    ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
