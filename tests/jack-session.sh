# A private JACK session for the check scripts (sourced, not run): a dummy
# server under a name of its own, so parallel checks and a user's JACK never
# meet, in a fresh folder with its own home; both go away on exit, whatever
# happens. The dummy driver keeps time with a timer, not with a sound card.
#   jack_session_start        starts the server and waits for it
#   jack_session_track PID    stops that process too on exit (SIGTERM)
#   wait_for_ports REGEX      waits until jack_lsp lists a matching port
#   record_until_sound OUT.wav PORT...  records until the ports carry sound
#   stop_process PID SIGNAL   signals it and returns its exit status
#   jack_session_stop_server  stops the server (and waits for it)
# After jack_session_start: $work (the folder), $HOME ($work/home).

jack_session_pids=()
work="$(mktemp -d "${TMPDIR:-/tmp}/kx17-jack-XXXXXX")"
export JACK_DEFAULT_SERVER="kx17-$(basename "$work")"
export HOME="$work/home"
mkdir -p "$HOME"

# JACK keeps the names of its running servers in a registry of eight places, and a
# server that dies without ending (killed, or by SIGPIPE when a client vanishes
# while the server writes to it) keeps its place. Each session's name is new, so
# such a place is never taken back and later sessions cannot start. So the server
# ignores SIGPIPE, and the clients go first, each ended before the next.
jack_session_stop() {
    local pid
    for pid in "${jack_session_pids[@]}"; do
        stop_process "$pid" TERM >/dev/null 2>&1 || true
    done
    rm -rf "$work"
}
trap jack_session_stop EXIT

# Newest first, ahead of the server, which ends last.
jack_session_track() { jack_session_pids=("$1" "${jack_session_pids[@]}"); }

jack_session_start() {
    for tool in jackd jack_wait jack_lsp jack_connect jack_rec jack_midiseq; do
        if ! command -v "$tool" >/dev/null; then
            echo "$tool is not installed"
            exit 77
        fi
    done
    # A client may miss its turn by far on a busy machine; the server's default
    # timeout (half a second) would then drop it from the graph and leave it silent.
    (trap '' PIPE && exec jackd --no-realtime --timeout 10000 --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 -C 2 -P 2) \
        >"$work/jackd.log" 2>&1 &
    jack_server="$!"
    jack_session_pids+=("$jack_server")
    # A first client can be refused while the server is still starting (it cannot
    # write it a notification yet): the server runs on, and a later one gets in.
    for _ in 1 2 3 4 5; do
        timeout 60 jack_wait --wait --timeout 30 >/dev/null 2>&1 && return 0
        is_running "$jack_server" || break
        sleep 0.2
    done
    echo "the JACK dummy server did not start:"
    cat "$work/jackd.log"
    exit 1
}

jack_session_stop_server() { stop_process "$jack_server" TERM || true; }

wait_for_ports() {
    local pattern="$1"
    for _ in $(seq 300); do
        jack_lsp 2>/dev/null | grep -Eq -- "$pattern" && return 0
        sleep 0.1
    done
    echo "no port matching $pattern appeared; the server has:"
    jack_lsp
    return 1
}

# Whether the process runs (a child that ended but was not waited for does not).
is_running() {
    local state
    state="$(ps -o stat= -p "$1" 2>/dev/null)" || return 1
    [[ "$state" != Z* ]]
}

# Sends the process the signal and returns its exit status once it ended; one
# that has not ended after a minute is killed, and the status is 124.
stop_process() {
    local pid="$1" signal="$2"
    kill "-$signal" "$pid" 2>/dev/null || true
    for _ in $(seq 600); do
        is_running "$pid" || break
        sleep 0.1
    done
    if is_running "$pid"; then
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 124
    fi
    wait "$pid"
}

# Records two seconds at a time (at most ten times) until the recording is not silent.
record_until_sound() {
    local file="$1"
    shift
    for _ in $(seq 10); do
        rm -f "$file"
        timeout 30 jack_rec -f "$file" -d 2 -b 16 "$@" >/dev/null 2>&1 || true
        if [ -f "$file" ] && python3 - "$file" <<'EOF'
import array, sys, wave
with wave.open(sys.argv[1]) as recording:
    samples = array.array("h", recording.readframes(recording.getnframes()))
sys.exit(0 if samples and max(abs(s) for s in samples) > 100 else 1)
EOF
        then
            return 0
        fi
    done
    echo "the ports $* stayed silent; the server said:"
    tail -n 20 "$work/jackd.log"
    return 1
}

# Writes a one-zone instrument of a 440 Hz tone into the folder given.
make_tone_instrument() {
    local kx17="$1" library="$2"
    mkdir -p "$library"
    python3 - "$library/tone.wav" <<'EOF'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as tone:
    tone.setnchannels(1)
    tone.setsampwidth(2)
    tone.setframerate(48000)
    tone.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 48000)))
                              for i in range(48000)))
EOF
    cat >"$library/tone.json" <<EOF
{ "name": "Tone", "vendor": "Tests", "groups": [ { "name": "G", "zones": [ { "sampleName": "tone.wav" } ] } ] }
EOF
    "$kx17" pack "$library/tone.json" -o "$library/Tone.ose" >/dev/null
}
