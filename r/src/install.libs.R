# Installs the package's shared object, and the engine library beside it in
# engine/, where .onLoad looks for it.
libs <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(libs, recursive = TRUE, showWarnings = FALSE)
file.copy(paste0("zuvio602", SHLIB_EXT), libs, overwrite = TRUE)
engine <- file.path(R_PACKAGE_DIR, "engine")
dir.create(engine, recursive = TRUE, showWarnings = FALSE)
stopifnot(file.copy(readLines("engine-path"), file.path(engine, "libzuvio602.so"),
                    overwrite = TRUE))
