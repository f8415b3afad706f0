#!/bin/sh
# Speech material of the LH36 codebook trainer, made here and never
# downloaded: espeak-ng reading Debian's licence texts in several voices, and
# pocketsphinx-testdata's short phrases, all as 8000 Hz 16-bit mono raw PCM.
# pocketsphinx-testdata's LibriVox clips are held out for evaluation and go
# to a separate folder.
#
#   tools/lh36train/make_material.sh <output folder> [quick]
#
# Needs espeak-ng, sox and pocketsphinx-testdata (apt). Deterministic: the
# same packages give the same files.
set -eu
out=${1:?output folder}
quick=${2:-}
mkdir -p "$out/train" "$out/heldout"
voices="en en-us en+f3 en+m3 en-gb-scotland de fr es"
texts="GPL-3 Apache-2.0 MPL-2.0 LGPL-2.1 Artistic"
words=1200
if [ "$quick" = quick ]; then
    voices="en en+f3"
    texts="Apache-2.0"
    words=300
fi
for text in $texts; do
    # Plain words only: the licences' layout characters are no speech.
    tr -c 'A-Za-z.,;\n ' ' ' < "/usr/share/common-licenses/$text" | tr -s ' ' |
        awk -v n="$words" '{ for (i = 1; i <= NF && c < n; ++i) { printf "%s ", $i; ++c } } END { print "" }' \
            > "$out/$text.txt"
    for voice in $voices; do
        name=$(echo "$voice-$text" | tr '+' '_')
        espeak-ng -v "$voice" -s 165 -f "$out/$text.txt" -w "$out/$name.wav"
        sox -q -D -G "$out/$name.wav" -r 8000 -c 1 -b 16 -e signed-integer -t raw "$out/train/$name.raw"
        rm -f "$out/$name.wav"
    done
done
data=/usr/share/pocketsphinx/test/data
for f in "$data"/cards/*.wav; do
    sox -q -D -G "$f" -r 8000 -c 1 -b 16 -e signed-integer -t raw "$out/train/cards-$(basename "$f" .wav).raw"
done
for f in goforward numbers something; do
    sox -q -D -G -r 16000 -c 1 -b 16 -e signed-integer -t raw "$data/$f.raw" -r 8000 -t raw "$out/train/$f.raw"
done
for f in "$data"/librivox/*.wav; do
    sox -q -D -G "$f" -r 8000 -c 1 -b 16 -e signed-integer -t raw "$out/heldout/$(basename "$f" .wav).raw"
done
ls "$out/train" | wc -l
