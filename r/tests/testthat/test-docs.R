# The README's R quick start, run as written.
test_that("the README's quick start runs", {
  source_dir <- Sys.getenv("ZUV_TEST_SOURCE_DIR")
  skip_if(!nzchar(source_dir), "ZUV_TEST_SOURCE_DIR does not name the repository")
  readme <- readLines(file.path(source_dir, "README.md"), encoding = "UTF-8")
  start <- match("<!-- r-quickstart -->", readme)
  end <- match("<!-- /r-quickstart -->", readme)
  expect_false(is.na(start) || is.na(end))
  code <- readme[(start + 2):(end - 2)]
  expect_identical(readme[c(start + 1, end - 1)], c("```r", "```"))
  output <- capture.output(eval(parse(text = code, encoding = "UTF-8"), envir = new.env()))
  expect_true(any(grepl("CITIES", output, fixed = TRUE)))
  expect_true(any(grepl("Three cities", output, fixed = TRUE)))
})
