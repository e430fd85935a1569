# Throughput against record length for the engine, the physical limit and
# SQLite, one panel per kind of work, from the benchmark's CSV.
# Usage: gnuplot -e "csv='docs/performance.csv'; png='docs/performance.png'" bench/plot.gp
set datafile separator ","
set terminal pngcairo size 1400,1000 font "sans,11"
set output png
set logscale xy
set xtics ("16" 16, "64" 64, "256" 256, "1024" 1024, "4096" 4096)
set xrange [12:5500]
set xlabel "record length (bytes)"
set ylabel "MB/s (10^6 bytes per second)"
set grid
set key bottom right
# The same colour for a contender in every panel; dashed for a variant.
set style line 1 lc rgb "#7b2cbf" lw 2 pt 7
set style line 2 lc rgb "#7b2cbf" lw 2 pt 6 dt 2
set style line 3 lc rgb "#2a9d8f" lw 2 pt 5
set style line 4 lc rgb "#e76f51" lw 2 pt 9
set multiplot layout 2,2 title "zuvio602 beside the physical limit and SQLite (warm page cache)"

row(op) = (strcol(1) eq op)

set title "create: append / write() 1 MiB / INSERT"
plot csv using 2:(row("create") ? $4/1e6 : 1/0) with linespoints ls 1 title "engine", \
     csv using 2:(row("create") ? $5/1e6 : 1/0) with linespoints ls 3 title "limit", \
     csv using 2:(row("create") ? $8/1e6 : 1/0) with linespoints ls 4 title "SQLite"

set title "sequential scan: read kind 9 / read() 1 MiB / SELECT all"
plot csv using 2:(row("scan") ? $4/1e6 : 1/0) with linespoints ls 1 title "engine", \
     csv using 2:(row("scan-deleted") ? $4/1e6 : 1/0) with linespoints ls 2 title "engine, every tenth deleted", \
     csv using 2:(row("scan") ? $5/1e6 : 1/0) with linespoints ls 3 title "limit", \
     csv using 2:(row("scan") ? $8/1e6 : 1/0) with linespoints ls 4 title "SQLite"

set title "random reads: by number, by locator / pread() / SELECT by rowid"
plot csv using 2:(row("read-number") ? $4/1e6 : 1/0) with linespoints ls 1 title "engine, by number", \
     csv using 2:(row("read-locator") ? $4/1e6 : 1/0) with linespoints ls 2 title "engine, by locator", \
     csv using 2:(row("read-number") ? $5/1e6 : 1/0) with linespoints ls 3 title "limit", \
     csv using 2:(row("read-number") ? $8/1e6 : 1/0) with linespoints ls 4 title "SQLite"

set title "random rewrites: read + rewrite / pwrite() / UPDATE by rowid"
plot csv using 2:(row("rewrite") ? $4/1e6 : 1/0) with linespoints ls 1 title "engine", \
     csv using 2:(row("rewrite") ? $5/1e6 : 1/0) with linespoints ls 3 title "limit", \
     csv using 2:(row("rewrite") ? $8/1e6 : 1/0) with linespoints ls 4 title "SQLite"

unset multiplot
