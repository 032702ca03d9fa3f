#!/bin/sh
# Prints the transfers of a halo exchange as `corvex phase compile` reads them: logical tiles laid
# out as a ROWS x COLUMNS torus (tile r * COLUMNS + c), each sending WORDS words to each of its
# four neighbours, one transfer per neighbour. The transfer towards direction d (0 up, 1 down,
# 2 left, 3 right) reads from 0x60000 + d * WORDS * 4 and lands at 0x50000 + d * WORDS * 4.
#   sh halo.sh [ROWS [COLUMNS [WORDS]]]     (default: 46 32 128, all 1472 tiles)
rows=${1:-46}
columns=${2:-32}
words=${3:-128}
awk -v rows="$rows" -v columns="$columns" -v words="$words" 'BEGIN {
  printf "{\"transfers\": [\n"
  n = 0
  for (r = 0; r < rows; r++) {
    for (c = 0; c < columns; c++) {
      split((r + rows - 1) % rows " " (r + 1) % rows " " r " " r, nr, " ")
      split(c " " c " " (c + columns - 1) % columns " " (c + 1) % columns, nc, " ")
      for (d = 0; d < 4; d++) {
        printf "%s  {\"sender\": %d, \"receivers\": [%d], \"count\": %d, ", (n++ ? ",\n" : ""), \
               r * columns + c, nr[d + 1] * columns + nc[d + 1], words
        printf "\"source_address\": \"0x%x\", \"destination_address\": \"0x%x\"}", \
               393216 + d * words * 4, 327680 + d * words * 4
      }
    }
  }
  printf "\n]}\n"
}'
