# Throughput against record length, best of the passes, for the engine (64-
# and 32-bit builds), the floors, SQLite, LMDB and LevelDB, one panel per
# kind of work, from zuvpass's CSV files.
# Usage: gnuplot -e "csv='bench/results/pass-64mib-64.csv'; csv32='bench/results/pass-64mib-32.csv'; png='bench/results/throughput-64mib.png'; machine='...'" bench/plot.gp
# (machine, the line under the title, is optional)
set datafile separator ","
set terminal pngcairo size 1400,1000 font "sans,11"
set output png
set logscale xy
set xtics ("16" 16, "64" 64, "256" 256, "1024" 1024, "4096" 4096)
set xrange [12:5500]
set xlabel "record length (bytes)"
set ylabel "MB/s (10^6 bytes per second)"
set grid
set key bottom right font ",9"
# The same colour for a contender in every panel; dashed for a variant.
set style line 1 lc rgb "#7b2cbf" lw 2 pt 7
set style line 2 lc rgb "#7b2cbf" lw 2 pt 6 dt 2
set style line 3 lc rgb "#444444" lw 2 pt 5
set style line 4 lc rgb "#e76f51" lw 2 pt 9
set style line 5 lc rgb "#2a9d8f" lw 2 pt 11
set style line 6 lc rgb "#e9c46a" lw 2 pt 13
set style line 7 lc rgb "#444444" lw 2 pt 4 dt 3
if (!exists("machine")) machine = ""
set multiplot layout 2,2 title "zuvio602 beside the floors and the peers (warm page cache, best of the passes)\n".machine

# Bytes per second of (operation, contender) rows, nothing for other rows.
mbs(op, who) = (strcol(1) eq op && strcol(2) eq who) ? $3 * $6 / 1e6 : 1/0

do for [op in "create scan read-number rewrite"] {
  set title op
  plot csv using 3:(mbs(op, "engine")) with linespoints ls 1 title "engine, 64-bit", \
       csv32 using 3:(mbs(op, "engine")) with linespoints ls 2 title "engine, 32-bit", \
       csv using 3:(mbs(op, "floor")) with linespoints ls 3 title "floor", \
       csv using 3:(mbs(op, "memory")) with linespoints ls 7 title "floor in memory", \
       csv using 3:(mbs(op, "sqlite")) with linespoints ls 4 title "SQLite", \
       csv using 3:(mbs(op, "lmdb")) with linespoints ls 5 title "LMDB", \
       csv using 3:(mbs(op, "leveldb")) with linespoints ls 6 title "LevelDB"
}

unset multiplot
