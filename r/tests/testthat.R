library(testthat)
library(zuvio602)

test_check("zuvio602")
