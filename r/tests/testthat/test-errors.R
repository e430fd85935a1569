# Every refusal: its condition class, its status, and a library whose files
# are byte for byte what they were.
refusals <- list(
  list(name = "write over a data set", class = "zuvio602_member_exists", status = "MEMBER_EXISTS",
       run = function(lib) write_zuv(data.frame(x = 9), lib, "old")),
  list(name = "a data-set name that is not a name", class = "zuvio602_bad_name", status = "BAD_NAME",
       run = function(lib) write_zuv(data.frame(x = 1), lib, "9lives")),
  list(name = "a name too long", class = "zuvio602_bad_name", status = "BAD_NAME",
       run = function(lib) read_zuv(lib, "muchtoolong")),
  list(name = "a strict column name", class = "zuvio602_bad_name", status = "BAD_NAME",
       run = function(lib) write_zuv(data.frame(`a b` = 1, check.names = FALSE), lib, "new", names = "strict")),
  list(name = "a strict repeated name", class = "zuvio602_bad_name", status = "BAD_NAME",
       run = function(lib) write_zuv(data.frame(a = 1, A = 2), lib, "new", names = "strict")),
  list(name = "a label too long", class = "zuvio602_bad_label", status = "BAD_LABEL",
       run = function(lib) write_zuv(data.frame(x = 1), lib, "old", replace = TRUE, label = strrep("é", 21))),
  list(name = "a column label too long", class = "zuvio602_bad_label", status = "BAD_LABEL",
       run = function(lib) {
         frame <- data.frame(x = 1)
         attr(frame$x, "label") <- strrep("l", 41)
         write_zuv(frame, lib, "old", replace = TRUE)
       }),
  list(name = "a list column", class = "zuvio602_bad_column", status = "BAD_COLUMN",
       run = function(lib) {
         frame <- data.frame(x = 1:2)
         frame$l <- list(1, "a")
         write_zuv(frame, lib, "old", replace = TRUE)
       }),
  list(name = "a format attribute that is not a format", class = "zuvio602_bad_column", status = "BAD_COLUMN",
       run = function(lib) {
         frame <- data.frame(x = 1)
         attr(frame$x, "format") <- "dollars, please"
         write_zuv(frame, lib, "old", replace = TRUE)
       }),
  list(name = "a complex column", class = "zuvio602_bad_column", status = "BAD_COLUMN",
       run = function(lib) write_zuv(data.frame(z = 1i), lib, "old", replace = TRUE)),
  list(name = "observations too wide", class = "zuvio602_too_wide", status = "ST_BAD_VARIABLE_LAYOUT",
       run = function(lib) write_zuv(data.frame(a = strrep("a", 20000), b = strrep("b", 20000)),
                                     lib, "old", replace = TRUE)),
  list(name = "more rows than the data offsets reach", class = "zuvio602_too_long", status = "TOO_LONG",
       run = function(lib) write_zuv(data.frame(a = rep(strrep("a", 32000), 70000)), lib, "old", replace = TRUE)),
  list(name = "a column that is not there", class = "zuvio602_column_not_found", status = "COLUMN_NOT_FOUND",
       run = function(lib) read_zuv(lib, "old", col_select = "nothing")),
  list(name = "read a data set that is not there", class = "zuvio602_member_not_found",
       status = "ST_MEMBER_NOT_FOUND", run = function(lib) read_zuv(lib, "absent")),
  list(name = "describe a data set that is not there", class = "zuvio602_member_not_found",
       status = "ST_MEMBER_NOT_FOUND", run = function(lib) zuv_describe(lib, "absent")),
  list(name = "remove a data set that is not there", class = "zuvio602_member_not_found",
       status = "ST_MEMBER_NOT_FOUND", run = function(lib) zuv_remove(lib, "absent")),
  list(name = "rename onto a taken name", class = "zuvio602_member_exists", status = "MEMBER_EXISTS",
       run = function(lib) zuv_rename(lib, "old", "other")),
  list(name = "rename to the same name", class = "zuvio602_bad_name", status = "BAD_NAME",
       run = function(lib) zuv_rename(lib, "old", "OLD")),
  list(name = "a library that is not there", class = "zuvio602_library_not_found",
       status = "ST_LIBRARY_DIR_ABSENT", run = function(lib) zuv_members(file.path(lib, "none"))),
  list(name = "write into a library that is not there", class = "zuvio602_library_not_found",
       status = "ST_LIBRARY_DIR_ABSENT", run = function(lib) write_zuv(data.frame(x = 1), file.path(lib, "none"), "new"))
)

for (refusal in refusals) {
  test_that(paste("refused:", refusal$name), {
    lib <- local_library()
    write_zuv(data.frame(x = 1:3, y = c("a", "b", "c")), lib, "old", label = "Before")
    write_zuv(data.frame(z = 1), lib, "other")
    before <- library_bytes(lib)
    condition <- expect_error(refusal$run(lib), class = refusal$class)
    expect_s3_class(condition, "zuvio602_error")
    expect_identical(condition$status, refusal$status)
    expect_type(condition$code, "double")
    expect_match(conditionMessage(condition), refusal$status, fixed = TRUE)
    expect_identical(library_bytes(lib), before)
  })
}

test_that("an engine status carries its code", {
  lib <- local_library()
  condition <- expect_error(read_zuv(lib, "absent"), class = "zuvio602_member_not_found")
  expect_gt(condition$code, 0)
})

test_that("a damaged member is a damaged_member condition, and listed without figures", {
  lib <- local_library()
  write_zuv(data.frame(x = 1:3), lib, "good")
  file <- list.files(lib, full.names = TRUE)
  writeBin(as.raw(rep(0x55, 600)), file.path(lib, sub("good", "bad", basename(file))))
  before <- library_bytes(lib)
  expect_error(read_zuv(lib, "bad"), class = "zuvio602_damaged_member")
  members <- zuv_members(lib)
  expect_identical(members$name, c("BAD", "GOOD"))
  expect_identical(members$observations, c(NA, 3))
  expect_identical(library_bytes(lib), before)
})

test_that("a replace that fails leaves the old data set as it was", {
  lib <- local_library()
  write_zuv(data.frame(x = 1:3), lib, "old")
  before <- library_bytes(lib)
  expect_error(write_zuv(data.frame(a = strrep("a", 40000)), lib, "old", replace = TRUE),
               class = "zuvio602_too_wide")
  expect_identical(library_bytes(lib), before)
})
