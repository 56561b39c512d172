#!/usr/bin/env bash
# Records what is played into a sink, as raw 48 kHz stereo float samples, until stopped (SIGINT/SIGTERM).
#   record-sink.sh SINK FILE      SINK is the sink's name (alpha, beta)
set -euo pipefail
sink=${1:?usage: record-sink.sh SINK FILE}
file=${2:?usage: record-sink.sh SINK FILE}
exec parec -d "$sink.monitor" --raw --format=float32le --rate=48000 --channels=2 \
  --latency-msec=10 --client-name="record-$sink" "$file"
