# The R package against base R's and data.table's CSV readers and writers,
# side by side in one run.
#
# A data frame of N rows and 8 columns (six doubles of different magnitudes
# and two short texts) is written with write_zuv, utils::write.csv and
# data.table::fwrite, and read with read_zuv, utils::read.csv and
# data.table::fread of the CSV that fwrite wrote (fread with its default
# threads).  Each file is read once before the timings, so the page cache
# holds it.  Each figure is the best of --repeat runs (base R's of
# --repeat-base, since they take seconds each); the ratios are the other
# reader's or writer's time over ours.  Everything goes into a temporary
# directory that is removed.
#
# Usage: Rscript bench/r_bench.R [--rows N] [--repeat K] [--repeat-base K]
# (with the package on R_LIBS, e.g. R_LIBS=build/x64/r/library).
suppressPackageStartupMessages({
  library(zuvio602)
  library(data.table)
})

option <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  at <- match(name, args)
  if (is.na(at)) default else as.numeric(args[[at + 1]])
}
rows <- option("--rows", 1e6)
repeats <- option("--repeat", 5)
repeats_base <- option("--repeat-base", 3)

frame_of <- function(rows) {
  set.seed(602)
  frame <- data.frame(lapply(stats::setNames(0:5, paste0("x", 0:5)), function(i) rnorm(rows) * 10^i))
  frame$code <- sprintf("C%05d", sample.int(99999, rows, replace = TRUE))
  frame$city <- sample(c("Zürich", "Lyon", "Porto", "Oslo", "Kraków", "Bergen"), rows, replace = TRUE)
  frame
}

best <- function(repeats, work) {
  times <- vapply(seq_len(repeats), function(i) {
    gc()
    system.time(work())[["elapsed"]]
  }, 0)
  min(times)
}

frame <- frame_of(rows)
scratch <- tempfile("zuvrbench")
dir.create(scratch)
on.exit(unlink(scratch, recursive = TRUE))
csv <- file.path(scratch, "bench.csv")

write_ours <- best(repeats, function() write_zuv(frame, scratch, "bench", replace = TRUE))
write_fwrite <- best(repeats, function() fwrite(frame, csv))
write_base <- best(repeats_base, function() utils::write.csv(frame, csv, row.names = FALSE))
fwrite(frame, csv)

invisible(read_zuv(scratch, "bench"))
invisible(fread(csv))
read_ours <- best(repeats, function() read_zuv(scratch, "bench"))
read_fread <- best(repeats, function() fread(csv))
read_base <- best(repeats_base, function() utils::read.csv(csv, encoding = "UTF-8"))

back <- read_zuv(scratch, "bench")
stopifnot(identical(lapply(back, function(x) as.vector(x)), as.list(frame)))
described <- zuv_describe(scratch, "bench")
unlink(scratch, recursive = TRUE)

cat(sprintf("rows: %d of %d bytes (8 columns: 6 doubles, 2 short texts), best of %d (base R: of %d); data.table %s with %d threads\n",
            as.integer(rows), attr(described, "record_length"), repeats, repeats_base,
            format(packageVersion("data.table")), getDTthreads()))
cat(sprintf("%-32s%10s%12s%8s\n", "operation", "other s", "zuvio602 s", "ratio"))
line <- function(name, theirs, ours) {
  cat(sprintf("%-32s%10.3f%12.3f%7.1fx\n", name, theirs, ours, theirs / ours))
}
line("read: read.csv / read_zuv", read_base, read_ours)
line("read: fread / read_zuv", read_fread, read_ours)
line("write: write.csv / write_zuv", write_base, write_ours)
line("write: fwrite / write_zuv", write_fwrite, write_ours)
cat(sprintf("read_zuv: %.2f M rows/s, write_zuv: %.2f M rows/s\n", rows / read_ours / 1e6, rows / write_ours / 1e6))
