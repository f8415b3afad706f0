#!/usr/bin/env bash
# Measures how long the program takes to end once the user closes its main
# window, after some Zentra exports. Each run starts the program as a new
# user (it opens its example head and speaks it, on a JACK server's dummy
# driver), drives its windows with xdotool as a user would (File > Export >
# Zentra Internet File..., the save dialog, the exporter's messages, author
# prompt and dialog), saves the given number of exports, then cancels the
# given number of export dialogs once their Viewer shows, asks the main
# window to close as a window manager does (WM_DELETE_WINDOW) and times the
# request to the process's end. With SM_EXIT_LINGER=seconds each dialog
# stays open that long before Save or Cancel. Runs under Xvfb when there is
# no display.
#
# Usage: tools/exit-time.sh [build folder] [runs] [exports:cancels ...]
#        (default: build/release, 5 runs, the cases 0:0 1:0 4:2)
# Several build folders go as one comma-separated argument; each run then
# takes every folder in turn, so that a loaded machine weighs on all alike:
#        tools/exit-time.sh build/release,../base/build/release 5 0:0 4:2
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
builds="${1:-$top/build/release}"
runs="${2:-5}"
shift $(($# < 2 ? $# : 2))
cases=("$@")
# Seconds each export dialog stays open with its Viewer before Save or Cancel,
# as a user looks at the head turning.
linger="${SM_EXIT_LINGER:-0}"
if [ ${#cases[@]} -eq 0 ]; then
    cases=(0:0 1:0 4:2)
fi
IFS=, read -r -a folders <<<"$builds"
for folder in "${folders[@]}"; do
    if [ ! -x "$folder/bin/smorvanta" ] || [ ! -f "$folder/bin/smzentra.so" ]; then
        echo "No program and plug-in in $folder/bin: build smorvanta, smzentra and smdata first." >&2
        exit 1
    fi
done
for tool in xdotool jackd python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is missing: run tools/install-deps.sh." >&2
        exit 1
    fi
done

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$builds" "$runs" "${cases[@]}"
fi

# Sends WM_DELETE_WINDOW to a window, as a window manager does when its close
# button is pressed, and prints the time it was sent (seconds since the epoch).
close_window() {
    python3 - "$1" <<'EOF'
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

display = x.XOpenDisplay(None)
event = Event()
event.client.type = 33  # ClientMessage
event.client.window = int(sys.argv[1])
event.client.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.client.format = 32
event.client.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
sent = time.time()
x.XSendEvent(display, event.client.window, 0, 0, ctypes.byref(event))
x.XFlush(display)
print("%.6f" % sent)
EOF
}

# The visible window of the program with exactly that title, if any.
find_window() {
    xdotool search --all --onlyvisible --pid "$pid" --name "^$1\$" 2>/dev/null | head -n 1 || true
}

# Waits for the window (up to the seconds given) and prints its id.
wait_window() {
    local name="$1" limit="$2" id=""
    for _ in $(seq $((limit * 10))); do
        id="$(find_window "$name")"
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    echo "no \"$name\" window after $limit s" >&2
    return 1
}

wait_gone() {
    local id="$1" limit="$2"
    for _ in $(seq $((limit * 10))); do
        if ! xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable'; then
            return 0
        fi
        sleep 0.1
    done
    echo "window $id still shown after $limit s" >&2
    return 1
}

focus() {
    xdotool windowfocus "$1" 2>/dev/null || true
    sleep 0.2
}

# Geometry of a window as "x y width height".
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                              /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }'
}

# The export dialog lays its buttons out in dialog units: the client is 236
# units wide, and Save's centre is at (204, 70).
SAVE_X=204
SAVE_Y=70
DIALOG_UNITS=236

# Runs File > Export > Zentra Internet File... up to the export dialog with
# its Viewer, answering the save dialog, the speech notice and the author
# prompt on the way. Prints the dialog's window id.
open_export_dialog() {
    local target="$1" main save id
    main="$(find_window "Orvanta - example.orv")"
    for attempt in 1 2 3; do
        focus "$main"
        xdotool key alt+f
        sleep 0.4
        xdotool key e
        sleep 0.4
        xdotool key Down Return
        if save="$(wait_window "Save As" 10 2>/dev/null)"; then
            break
        fi
        xdotool key Escape Escape Escape
        if [ "$attempt" -eq 3 ]; then
            echo "the export command did not open the save dialog" >&2
            return 1
        fi
    done
    focus "$save"
    xdotool key ctrl+a
    xdotool type --delay 5 "$target"
    xdotool key Return
    local x y w h
    for _ in $(seq 600); do
        if id="$(find_window "Default Author/Organization")" && [ -n "$id" ]; then
            focus "$id"
            xdotool type --delay 5 "Exit Timer"
            xdotool key Return
            sleep 0.3
        elif id="$(find_window "Zentra Exporter")" && [ -n "$id" ]; then
            read -r x y w h < <(geometry "$id")
            if [ $((h * 3)) -lt "$w" ]; then
                # The exporter's notice about the speech's format: OK.
                focus "$id"
                xdotool key Return
                sleep 0.3
            elif [ -n "$(find_window "Viewer")" ]; then
                echo "$id"
                return 0
            fi
        fi
        sleep 0.1
    done
    echo "the export dialog did not open" >&2
    return 1
}

export_once() {
    local target="$1" dialog w
    dialog="$(open_export_dialog "$target")"
    w="$(geometry "$dialog" | awk '{ print $3 }')"
    sleep "$linger"
    # Save takes a click once the dialog is idle; clicks before that do nothing.
    for _ in $(seq 600); do
        if ! xwininfo -id "$dialog" 2>/dev/null | grep -q 'IsViewable'; then
            break
        fi
        xdotool mousemove --window "$dialog" $((SAVE_X * w / DIALOG_UNITS)) $((SAVE_Y * w / DIALOG_UNITS)) click 1
        sleep 0.2
    done
    wait_gone "$dialog" 5
    for _ in $(seq 100); do
        if [ -s "$target" ] && [ -z "$(find_window "Zentra Exporter")" ]; then
            return 0
        fi
        sleep 0.1
    done
    echo "the export wrote no $target" >&2
    return 1
}

cancel_once() {
    local target="$1" dialog
    dialog="$(open_export_dialog "$target")"
    sleep "$linger"
    focus "$dialog"
    xdotool key Escape
    wait_gone "$dialog" 60
    if [ -e "$target" ]; then
        echo "a cancelled export wrote $target" >&2
        return 1
    fi
}

# One session: start, exports and cancels, close; prints the seconds from
# the close request to the process's end.
session() {
    local program="$1" exports="$2" cancels="$3" scratch="$4"
    mkdir -p "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/run" "$scratch/out"
    chmod 700 "$scratch/run"
    # A first start: the program opens its example and speaks it.
    XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
        XDG_RUNTIME_DIR="$scratch/run" "$program" >"$scratch/log" 2>&1 &
    pid=$!
    local main
    if ! main="$(wait_window "Orvanta - example.orv" 60)"; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 1
    fi
    # Settled: the speech (under four seconds) spoken.
    sleep 5
    local box
    box="$(find_window "Orvanta")"
    if [ -n "$box" ]; then
        echo "the program has no sound device: $(xdotool getwindowname "$box")" >&2
        focus "$box"
        xdotool key Return
    fi
    local i ok=1
    for i in $(seq "$exports"); do
        export_once "$scratch/out/head$i.zo" || ok=0
    done
    for i in $(seq "$cancels"); do
        cancel_once "$scratch/out/cancelled$i.zo" || ok=0
    done
    if [ "$ok" -eq 0 ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 1
    fi
    sleep 1
    local sent
    sent="$(close_window "$main")"
    wait "$pid" || true
    local ended="$EPOCHREALTIME"
    awk -v a="$sent" -v b="$ended" 'BEGIN { printf "%.3f\n", b - a }'
}

scratch="$(mktemp -d)"
jack=""
trap 'if [ -n "$jack" ]; then kill "$jack" 2>/dev/null || true; fi; rm -rf "$scratch"' EXIT
# A sound device as on a desktop, so that the speech plays: a JACK server on
# its dummy driver, paced in real time, under a name of its own.
export JACK_DEFAULT_SERVER="smexit$$"
jackd --no-realtime -d dummy -r 48000 -p 256 >"$scratch/jack.log" 2>&1 &
jack=$!
sleep 1
results="$scratch/results"
: >"$results"
for run in $(seq "$runs"); do
    for spec in "${cases[@]}"; do
        exports="${spec%%:*}"
        cancels="${spec##*:}"
        for folder in "${folders[@]}"; do
            program="$(cd "$folder" && pwd)/bin/smorvanta"
            if seconds="$(session "$program" "$exports" "$cancels" "$scratch/run$run-$exports-$cancels-$(basename "$(dirname "$folder")")$RANDOM")"; then
                echo "$folder $spec $seconds" | tee -a "$results" >&2
            else
                echo "$folder $spec failed" >&2
            fi
        done
    done
done
echo
echo "exit time from the close request to the process's end (seconds), $runs runs each:"
for folder in "${folders[@]}"; do
    for spec in "${cases[@]}"; do
        awk -v f="$folder" -v s="$spec" '$1 == f && $2 == s { print $3 }' "$results" | sort -n |
            awk -v f="$folder" -v s="$spec" '{ t[NR] = $1 } END {
                if (NR == 0) { printf "%s  %s exports:cancels  no run finished\n", f, s; exit }
                printf "%s  %s exports:cancels  min %.3f  median %.3f  max %.3f  (%d runs)\n",
                       f, s, t[1], t[int((NR + 1) / 2)], t[NR], NR }'
    done
done
