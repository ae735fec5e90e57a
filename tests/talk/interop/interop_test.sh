#!/usr/bin/env bash
# orvo-talk against endpoints nobody here wrote, on loopback with WAV file devices:
#   camera CODEC TRANSPORT AUTH [PACKING]   a test camera (GStreamer's RTSP server with the ONVIF
#                                           back channel, camera.py): orvo-talk's speech must arrive
#                                           in the camera's recording and the camera's speech in
#                                           orvo-talk's playback
#   camera-failures                         refused login, no login, no back channel, no common
#                                           codec, a server that never answers: one line, status 1
#   ffmpeg CODEC                            ffmpeg receives orvo-talk's RTP by the SDP file it
#                                           writes, and sends RTP that orvo-talk plays
# Both directions must match with a normalised correlation of at least 0.9 (orvo-talk compare).
# Exits 77 (skipped) when GStreamer's Python bindings or ffmpeg are missing.
#   interop_test.sh ORVO_TALK ORVO_VOICE WORK_DIR CASE ARGS...
set -euo pipefail
talk=$1 voice=$2 work=$3 case=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3 # the system interpreter, which has the gi bindings
min_correlation=0.9
rm -rf "$work"
mkdir -p "$work"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -5 "$f"; }; done; exit 1; }

# Speech (espeak-ng, resampled by ffmpeg): the camera says one sentence, orvo-talk another,
# without leading silence: every receiver here listens before the talk starts.
# Synthetic test tones will not do here: the libav G.726 encoder in GStreamer and ffmpeg
# mangles them even for its own decoder, while it codes speech well.
command -v espeak-ng >/dev/null || skip "espeak-ng is missing (scripts/install-deps interop)"
command -v ffmpeg >/dev/null || skip "ffmpeg is missing (scripts/install-deps interop)"
say() { # text, output, leading silence in seconds
  espeak-ng -s 170 -w "$work/tmp-$2" "$1"
  ffmpeg -nostdin -hide_banner -loglevel error -i "$work/tmp-$2" \
    -af "adelay=$(awk -v s="$3" 'BEGIN { print int(s * 1000) }'),volume=0.9" -ar 8000 -ac 1 \
    -c:a pcm_s16le -y "$work/$2"
  rm -f "$work/tmp-$2"
}
say "This is the camera speaking. Can you hear me?" camera-says.wav 0
say "Hello camera, this is orvo talk." talk-says.wav 0
# Soft noise (about -50 dB) in the pauses between words: the comparison merges runs of equal
# frames, which digital silence makes on the sent side and a G.726 decoder does not give back.
$python - "$work/camera-says.wav" "$work/talk-says.wav" <<'PY'
import random, struct, sys, wave
random.seed(1)
for path in sys.argv[1:]:
    with wave.open(path) as r:
        frames = r.readframes(r.getnframes())
    samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
    noisy = [max(-32768, min(32767, s + random.randint(-100, 100))) for s in samples]
    with wave.open(path, "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
        w.writeframes(struct.pack("<%dh" % len(noisy), *noisy))
PY

expect_match() { # what, sent.wav, received.wav
  local result
  result=$("$talk" compare "$2" "$3" 2>&1) || fail "$1: $(echo "$result" | tail -1)"
  local c
  c=$(echo "$result" | sed -n 's/.*cross-correlation: \([-0-9.]*\);.*/\1/p')
  echo "$1: correlation $c"
  awk -v c="$c" -v m="$min_correlation" 'BEGIN { exit !(c >= m) }' || fail "$1: correlation $c below $min_correlation"
}

# Waits up to 10 s for a file to be written.
wait_for_file() {
  local tries
  for tries in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  fail "nothing wrote $1"
}

start_camera() { # log-name, camera options...
  local name=$1; shift
  rm -f "$work/$name.port"
  "$python" "$here/camera.py" --speech "$work/camera-says.wav" --record "$work/$name-recorded.wav" \
    --port-file "$work/$name.port" --seconds 20 "$@" >"$work/$name-camera.log" 2>&1 &
  camera_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/$name.port" ] && break
    if ! kill -0 "$camera_pid" 2>/dev/null; then
      wait "$camera_pid" && status=0 || status=$?
      [ "$status" -eq 77 ] && skip "$(cat "$work/$name-camera.log")"
      fail "the test camera did not start"
    fi
    sleep 0.1
  done
  camera_port=$(cat "$work/$name.port")
}

stop_camera() { # waits for the camera to write its recording
  kill -TERM "$camera_pid" 2>/dev/null || true
  wait "$camera_pid" || true
  camera_pid=""
}
camera_pid=""
trap '[ -n "$camera_pid" ] && kill "$camera_pid" 2>/dev/null || true' EXIT

case_camera() { # codec udp|tcp none|digest|basic [aal2]
  local codec=$1 transport=$2 auth=$3 packing=${4:-}
  $python -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null ||
    skip "GStreamer's Python bindings are missing (scripts/install-deps interop)"
  # A short session time-out: orvo-talk must keep the session alive (every 1 s here).
  local camera_options=(--codec "$codec" --auth "$auth" --session-timeout 2)
  local talk_options=(--rtsp-transport "$transport")
  [ "$transport" = tcp ] && camera_options+=(--tcp)
  # GStreamer's G.726 payloader announces G726-32 but packs MSB-first unless told otherwise: the
  # field's most common mismatch, met with --g726-packing aal2.
  [ "$packing" = aal2 ] && { camera_options+=(--aal2); talk_options+=(--g726-packing aal2); }
  local credentials=""
  [ "$auth" != none ] && credentials="admin:secret@"
  start_camera cam "${camera_options[@]}"
  "$talk" --rtsp "rtsp://${credentials}127.0.0.1:$camera_port/camera" "${talk_options[@]}" \
    --capture "wav:$work/talk-says.wav" --playback "wav:$work/talk-hears.wav" --seconds 3.2 \
    >"$work/talk.log" 2>&1 || fail "orvo-talk: $(tail -1 "$work/talk.log")"
  stop_camera
  head -1 "$work/talk.log"
  tail -1 "$work/talk.log"
  grep -q '^request TEARDOWN' "$work/cam-camera.log" || fail "no TEARDOWN at the end"
  [ "$(grep -c '^request GET_PARAMETER' "$work/cam-camera.log")" -ge 2 ] || fail "no keep-alive"
  grep -q 'keep-alives [1-9]' "$work/talk.log" || fail "orvo-talk counted no keep-alive"
  expect_match "camera -> orvo-talk ($codec $transport $auth)" "$work/camera-says.wav" "$work/talk-hears.wav"
  expect_match "orvo-talk -> camera ($codec $transport $auth)" "$work/talk-says.wav" "$work/cam-recorded.wav"
}

expect_failure() { # message pattern, orvo-talk arguments...
  local pattern=$1; shift
  local status=0
  "$talk" "$@" --capture "wav:$work/talk-says.wav" --playback "wav:$work/failed.wav" --seconds 3 --quiet \
    >"$work/failure.out" 2>"$work/failure.err" || status=$?
  [ "$status" -eq 1 ] || fail "expected status 1, got $status: $* ($(cat "$work/failure.err"))"
  [ "$(wc -l <"$work/failure.err")" -eq 1 ] || fail "expected one line: $(cat "$work/failure.err")"
  grep -q "$pattern" "$work/failure.err" || fail "expected '$pattern': $(cat "$work/failure.err")"
  echo "refused as expected: $(cat "$work/failure.err")"
}

case_camera_failures() {
  $python -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null ||
    skip "GStreamer's Python bindings are missing (scripts/install-deps interop)"
  start_camera digest --codec pcmu --auth digest
  expect_failure "refused the login for user 'admin'" --rtsp "rtsp://admin:wrong@127.0.0.1:$camera_port/camera"
  expect_failure "asks for a login" --rtsp "rtsp://127.0.0.1:$camera_port/camera"
  stop_camera
  # Ctrl-C ends a session that would run for ever: TEARDOWN, the closing status line, status 0.
  start_camera interrupted --codec pcmu
  "$talk" --rtsp "rtsp://127.0.0.1:$camera_port/camera" --capture "wav:$work/talk-says.wav" \
    --playback "wav:$work/interrupted.wav" --quiet >"$work/interrupted.log" 2>&1 &
  local talk_pid=$!
  sleep 1.5
  kill -INT "$talk_pid"
  wait "$talk_pid" || fail "orvo-talk after Ctrl-C: $(tail -1 "$work/interrupted.log")"
  grep -q '^end ' "$work/interrupted.log" || fail "no closing status line after Ctrl-C"
  stop_camera
  grep -q '^request TEARDOWN' "$work/interrupted-camera.log" || fail "no TEARDOWN after Ctrl-C"
  echo "Ctrl-C: TEARDOWN sent, status 0"
  start_camera plain --codec pcmu --no-backchannel
  expect_failure "back channel" --rtsp "rtsp://127.0.0.1:$camera_port/camera"
  stop_camera
  start_camera l16 --codec pcmu --backchannel-codec l16
  expect_failure "no codec in common" --rtsp "rtsp://127.0.0.1:$camera_port/camera"
  stop_camera
  # A server that takes the connection and never answers.
  $python - "$work/silent.port" >"$work/silent.log" 2>&1 <<'PY' &
import socket, sys, time, os
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
open(sys.argv[1] + ".tmp", "w").write(str(s.getsockname()[1])); os.replace(sys.argv[1] + ".tmp", sys.argv[1])
c, _ = s.accept(); time.sleep(10)
PY
  local silent_pid=$!
  wait_for_file "$work/silent.port"
  expect_failure "no answer to DESCRIBE" --rtsp "rtsp://127.0.0.1:$(cat "$work/silent.port")/x" --timeout 1
  kill "$silent_pid" 2>/dev/null || true
  wait "$silent_pid" 2>/dev/null || true
  # Nothing listens: connection refused.
  expect_failure "cannot connect" --rtsp "rtsp://127.0.0.1:$(cat "$work/silent.port")/x" --timeout 1
}

# Waits (up to 10 s) until a UDP port is bound on this machine.
wait_for_udp_port() {
  local hex
  hex=$(printf ':%04X ' "$1")
  for _ in $(seq 100); do
    grep -qi "$hex" /proc/net/udp /proc/net/udp6 2>/dev/null && return 0
    sleep 0.1
  done
  fail "nothing listens on udp/$1"
}

free_udp_port() {
  $python -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case_ffmpeg() { # pcmu|pcma|g726-32|aal2-g726-32
  local codec=$1
  local encoder pt=""
  case $codec in
    pcmu) encoder=(-c:a pcm_mulaw) ;;
    pcma) encoder=(-c:a pcm_alaw) ;;
    g726-32) encoder=(-c:a adpcm_g726le -b:a 32k); pt=98 ;;       # RFC 3551 packing
    aal2-g726-32) encoder=(-c:a adpcm_g726 -b:a 32k); pt=102 ;;   # AAL2 packing
  esac
  local bytes_per_frame=160
  [ -n "$pt" ] && bytes_per_frame=80
  local receive_port
  receive_port=$(free_udp_port)
  # A first, short run only writes the session description (its few packets go to a port
  # nobody listens on yet), so that ffmpeg listens before the real run talks.
  "$talk" --rtp --listen 0 --peer "127.0.0.1:$receive_port" --codec "$codec" ${pt:+--pt "$pt"} \
    --sdp "$work/talk.sdp" --capture "wav:$work/talk-says.wav" --playback "wav:$work/sdp-run.wav" \
    --seconds 0.05 --quiet >"$work/sdp-run.log" 2>&1 || fail "orvo-talk: $(tail -1 "$work/sdp-run.log")"
  timeout -s INT 8 ffmpeg -nostdin -hide_banner -loglevel error -protocol_whitelist file,udp,rtp \
    -i "$work/talk.sdp" -t 2.6 -ar 8000 -ac 1 -c:a pcm_s16le -y "$work/ffmpeg-hears.wav" \
    >"$work/ffmpeg-receiver.log" 2>&1 &
  local receiver_pid=$!
  wait_for_udp_port "$receive_port"
  # orvo-talk sends to ffmpeg's receiving port; ffmpeg sends from a port of its own, so orvo-talk
  # takes RTP from any sender here.
  "$talk" --rtp --listen 0 --peer "127.0.0.1:$receive_port" --accept-any --codec "$codec" \
    ${pt:+--pt "$pt"} --capture "wav:$work/talk-says.wav" --playback "wav:$work/talk-hears.wav" \
    --seconds 3.6 >"$work/talk.log" 2>&1 &
  local talk_pid=$!
  wait_for_file "$work/talk.log"
  local talk_port
  talk_port=$(sed -n 's/.*listening on udp port \([0-9]*\).*/\1/p' "$work/talk.log" | head -1)
  [ -n "$talk_port" ] || fail "orvo-talk printed no port: $(cat "$work/talk.log")"
  # One 20 ms frame per packet: the RTP payload is cut at pkt_size minus the 12-byte header, and
  # ffmpeg's G.711 encoder takes the 160-sample frames asetnsamples makes.
  ffmpeg -nostdin -hide_banner -loglevel error -re -i "$work/camera-says.wav" -ar 8000 -ac 1 -af asetnsamples=n=160 \
    "${encoder[@]}" ${pt:+-payload_type "$pt"} -f rtp \
    "rtp://127.0.0.1:$talk_port?pkt_size=$((bytes_per_frame + 12))" >"$work/ffmpeg-sender.log" 2>&1 ||
    fail "ffmpeg could not send: $(tail -1 "$work/ffmpeg-sender.log")"
  wait "$receiver_pid" || true
  wait "$talk_pid" || fail "orvo-talk: $(tail -1 "$work/talk.log")"
  head -1 "$work/talk.log"
  tail -1 "$work/talk.log"
  # ffmpeg's G.726 encoder hands the RTP muxer 1024-byte packets, cut into RTP payloads of
  # pkt_size: 12 of 20 ms and one of 16 ms each time. The library cuts and joins such payloads
  # into 20 ms frames, so every packet is played.
  expect_match "ffmpeg -> orvo-talk ($codec)" "$work/camera-says.wav" "$work/talk-hears.wav"
  expect_match "orvo-talk -> ffmpeg ($codec)" "$work/talk-says.wav" "$work/ffmpeg-hears.wav"
}

case $case in
  camera) case_camera "$@" ;;
  camera-failures) case_camera_failures ;;
  ffmpeg) case_ffmpeg "$@" ;;
  *) echo "unknown case $case"; exit 2 ;;
esac
echo "interop case passed: $case $*"
