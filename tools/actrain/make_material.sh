#!/bin/sh
# Material of the TB codebook trainer, made here and never downloaded:
# espeak-ng reading Debian's licence texts in several voices,
# pocketsphinx-testdata's short phrases, and music-like signals made with sox
# (plucked and sustained tones, chords, noise, percussive decays), each as
# 16-bit mono raw PCM at 8000, 11025, 16000, 22050 and 44100 Hz in
# <out>/train/<rate>/. Held out in <out>/heldout/<rate>/: pocketsphinx-testdata's
# LibriVox clips and music made with other notes and seeds.
#
#   tools/actrain/make_material.sh <output folder> [quick | heldout]
#
# "heldout" makes the held-out set alone, also at Opus's 12 and 24 kHz
# (bench/accodec_bench makes it this way at bench time).
#
# Needs espeak-ng, sox and pocketsphinx-testdata (apt). Deterministic: the
# same packages give the same files.
set -eu
out=${1:?output folder}
quick=${2:-}
rates="8000 11025 16000 22050 44100"
voices="en en-us en+f3 en+m3 en-gb-scotland de fr es"
texts="GPL-3 Apache-2.0 MPL-2.0"
words=600
notes="A2 C3 E3 G3 A3 C4 E4 G4 B4 D5"
held="B2 D3 F#3 A#3 C#4 F4 A4 C5"
if [ "$quick" = heldout ]; then
    rates="8000 11025 12000 16000 22050 24000 44100"
fi
if [ "$quick" = quick ]; then
    voices="en en+f3"
    texts="Apache-2.0"
    words=120
    notes="A2 E3 C4 G4"
    held="D3 A4"
fi
tmp="$out/tmp"
mkdir -p "$tmp"
for rate in $rates; do mkdir -p "$out/train/$rate" "$out/heldout/$rate"; done
raw() { # source, rate, destination
    sox -q -R -D -G "$1" -r "$2" -c 1 -b 16 -e signed-integer -t raw "$3"
}
[ "$quick" = heldout ] && texts="" && notes=""
for text in $texts; do
    tr -c 'A-Za-z.,;\n ' ' ' < "/usr/share/common-licenses/$text" | tr -s ' ' |
        awk -v n="$words" '{ for (i = 1; i <= NF && c < n; ++i) { printf "%s ", $i; ++c } } END { print "" }' \
            > "$tmp/$text.txt"
    for voice in $voices; do
        name=$(echo "speech-$voice-$text" | tr '+' '_')
        espeak-ng -v "$voice" -s 165 -f "$tmp/$text.txt" -w "$tmp/$name.wav"
        for rate in $rates; do raw "$tmp/$name.wav" "$rate" "$out/train/$rate/$name.raw"; done
    done
done
data=/usr/share/pocketsphinx/test/data
phrases="goforward numbers something"
[ "$quick" = heldout ] && phrases=""
for f in $phrases; do
    sox -q -r 16000 -c 1 -b 16 -e signed-integer -t raw "$data/$f.raw" "$tmp/$f.wav"
    for rate in $rates; do raw "$tmp/$f.wav" "$rate" "$out/train/$rate/phrase-$f.raw"; done
done
for f in "$data"/librivox/*.wav; do
    for rate in $rates; do raw "$f" "$rate" "$out/heldout/$rate/librivox-$(basename "$f" .wav).raw"; done
done
# Music-like signals (sox -R: its noise repeats from run to run): a plucked
# note, a sustained chord, a noise burst with a
# percussive decay and a two-note mix per note.
music() { # note, seed, folder, prefix
    sox -q -R -n -r 44100 -c 1 -b 16 "$tmp/m1.wav" synth 1.5 pluck "$1" fade 0 1.5 1.2 gain -6
    sox -q -R -n -r 44100 -c 1 -b 16 "$tmp/m2.wav" synth 2 sine "$1" sine "$1" sine "$1" \
        remix - tremolo 5 20 gain -12
    sox -q -R -n -r 44100 -c 1 -b 16 "$tmp/m3.wav" synth 0.6 pinknoise fade q 0.005 0.6 0.55 gain -10
    sox -q -R -n -r 44100 -c 1 -b 16 "$tmp/m4.wav" synth 2 square "$1" triangle "$1" remix - \
        lowpass 3000 gain -14
    sox -q -R "$tmp/m1.wav" "$tmp/m2.wav" "$tmp/m3.wav" "$tmp/m4.wav" "$tmp/music.wav"
    for rate in $rates; do raw "$tmp/music.wav" "$rate" "$3/$rate/$4-$1.raw"; done
}
for note in $notes; do music "$note" 1 "$out/train" music; done
for note in $held; do music "$note" 2 "$out/heldout" music; done
rm -rf "$tmp"
ls "$out/train/8000" | wc -l
