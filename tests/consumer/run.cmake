# Uses this project from outside the tree as an embedder would.  With MODE
# "install": installs the build into a prefix under WORK, then builds the
# project in this directory through find_package, compiles the same sources
# directly with flags from pkg-config (C on the shared host kit, C on the
# static one with the C++ runtime, C++ on the static one and the linked
# engine), checks that a project of the other pointer size does not accept
# the package, runs the installed zuv and, when PYTHON is given, loads the
# shared host kit through ctypes.  With MODE "subdirectory": builds the
# project in this directory on the source tree through add_subdirectory.
# Every program runs.  WORK is removed at the end; after a failure it stays
# for a look.
#   cmake -DMODE=install|subdirectory -DBUILD_DIR=... -DWORK=... -DSOURCE=... -DPROJECT_SOURCE=...
#         -DGENERATOR=... -DC_COMPILER=... -DCXX_COMPILER=... -DC_FLAGS=... -DCXX_FLAGS=...
#         -DLINKER_FLAGS=... -DPKG_CONFIG=... -DLIBDIR=... -DDOCDIR=... -DPOINTER_SIZE=4|8
#         -DOTHER_POINTER_FLAGS=-m64|-m32
#         [-DPYTHON=...] -P run.cmake
set(prefix ${WORK}/prefix)
set(libdir ${prefix}/${LIBDIR})
set(embed_output "1: origin +0\n2: unit +1\n3: far +1234.5\nall done")
set(host_output "engine zuvio602, ${POINTER_SIZE}-byte pointers, library usable")
set(job_output "row 50000 was even\n99999 rows, sum 5000049993\nmember ROWS\n")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")

function(run what)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPECT" "COMMAND")
  execute_process(COMMAND ${arg_COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  if(arg_EXPECT AND NOT out MATCHES "${arg_EXPECT}")
    message(FATAL_ERROR "${what} printed\n${out}\nwhich does not match ${arg_EXPECT}")
  endif()
  message(STATUS "${what}: ok")
endfunction()

# A fresh library directory for each program run.
function(library_dir name result)
  file(MAKE_DIRECTORY ${WORK}/libraries/${name})
  set(${result} ${WORK}/libraries/${name} PARENT_SCOPE)
endfunction()

# Configures and builds the consumer project in WORK/build with the given
# definitions, and runs its two programs: the C host with the engine ENGINE.
function(build_consumer how engine)
  run("configure through ${how}" COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build
      -G ${GENERATOR} ${ARGN}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}")
  run("build through ${how}" COMMAND ${CMAKE_COMMAND} --build ${WORK}/build --parallel 4)
  library_dir(${how}-c library)
  run("C host on zuvio602::hostkit through ${how}" EXPECT "${embed_output}"
      COMMAND ${WORK}/build/embed_c ${library} ${engine})
  library_dir(${how}-cxx library)
  run("C++ host on zuvio602::hostkit_static and zuvio602::engine through ${how}"
      EXPECT "${host_output}" COMMAND ${WORK}/build/host_cxx ${library})
  # No engine path and no environment: libzuv finds the engine by itself.
  library_dir(${how}-job library)
  run("task API example on zuvio602::capi through ${how}" EXPECT "${job_output}"
      COMMAND ${CMAKE_COMMAND} -E env --unset=ZUV_ENGINE --unset=LD_LIBRARY_PATH
              ${WORK}/build/zuv_job ${library})
endfunction()

file(REMOVE_RECURSE ${WORK})

if(MODE STREQUAL "subdirectory")
  build_consumer(add_subdirectory ${WORK}/build/zuvio602/libzuvio602.so
                 -DZUVIO602_SOURCE_DIR=${PROJECT_SOURCE}
                 -DEMBED_SOURCE=${PROJECT_SOURCE}/examples/embed.c
                 -DZUV_JOB_SOURCE=${PROJECT_SOURCE}/examples/zuv_job.c)
  file(REMOVE_RECURSE ${WORK})
  return()
endif()

set(engine ${libdir}/libzuvio602.so)
set(embed_source ${prefix}/${DOCDIR}/examples/embed.c)
set(job_source ${prefix}/${DOCDIR}/examples/zuv_job.c)
run("install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
build_consumer(find_package ${engine} -DCMAKE_PREFIX_PATH=${prefix} -DEMBED_SOURCE=${embed_source}
               -DZUV_JOB_SOURCE=${job_source})

# A project of the other pointer size does not accept the package.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/other-size -G ${GENERATOR}
                -DCMAKE_PREFIX_PATH=${prefix} -DEMBED_SOURCE=${embed_source}
                -DZUV_JOB_SOURCE=${job_source} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                -DCMAKE_C_FLAGS=${OTHER_POINTER_FLAGS} -DCMAKE_CXX_FLAGS=${OTHER_POINTER_FLAGS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "considered but not accepted")
  message(FATAL_ERROR "a project built with ${OTHER_POINTER_FLAGS} accepted the package:\n${err}")
endif()
message(STATUS "the package refuses a project built with ${OTHER_POINTER_FLAGS}: ok")

# pkg-config, as a Makefile would use it; the programs find the shared
# libraries through LD_LIBRARY_PATH.
set(pkg_config ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig ${PKG_CONFIG})
set(run_env ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir})
set(out ${WORK}/pkg-config)
file(MAKE_DIRECTORY ${out})
function(pkg_flags result)
  execute_process(COMMAND ${pkg_config} --cflags --libs ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN} failed: ${err}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${text}")
  set(${result} ${flags} PARENT_SCOPE)
endfunction()

pkg_flags(flags zuvio602-hostkit)
run("compile C with zuvio602-hostkit" COMMAND ${C_COMPILER} ${c_flags} ${linker_flags}
    ${embed_source} ${flags} -o ${out}/embed_shared)
library_dir(pkg-config-shared library)
run("C host on the shared host kit" EXPECT "${embed_output}"
    COMMAND ${run_env} ${out}/embed_shared ${library} ${engine})

# The run path comes with zuvio602-capi's flags: no environment is needed.
pkg_flags(flags zuvio602-capi)
run("compile C with zuvio602-capi" COMMAND ${C_COMPILER} ${c_flags} ${linker_flags}
    ${job_source} ${flags} -o ${out}/zuv_job)
library_dir(pkg-config-job library)
run("task API example on libzuv" EXPECT "${job_output}"
    COMMAND ${CMAKE_COMMAND} -E env --unset=ZUV_ENGINE --unset=LD_LIBRARY_PATH
            ${out}/zuv_job ${library})

pkg_flags(flags zuvio602-hostkit-static)
run("compile C with zuvio602-hostkit-static" COMMAND ${C_COMPILER} ${c_flags} ${linker_flags}
    ${embed_source} ${flags} -o ${out}/embed_static)
library_dir(pkg-config-static library)
run("C host on the static host kit" EXPECT "${embed_output}"
    COMMAND ${out}/embed_static ${library} ${engine})

pkg_flags(flags zuvio602-hostkit-static zuvio602-engine)
run("compile C++ with zuvio602-hostkit-static and zuvio602-engine"
    COMMAND ${CXX_COMPILER} -std=c++20 ${cxx_flags} ${linker_flags} ${SOURCE}/host.cc ${flags}
            -o ${out}/host_cxx)
library_dir(pkg-config-cxx library)
run("C++ host on the static host kit and the linked engine" EXPECT "${host_output}"
    COMMAND ${run_env} ${out}/host_cxx ${library})

# The installed tool finds the installed engine by itself.
run("installed zuv" EXPECT "loaded from [^\n]*libzuvio602.so"
    COMMAND ${prefix}/bin/zuv --version)

if(PYTHON)
  run("shared host kit through ctypes" EXPECT "vector tag E602, slot 2 answered 0"
      COMMAND ${PYTHON} ${SOURCE}/ctypes_check.py ${libdir}/libzuvhost.so ${engine})
endif()

file(REMOVE_RECURSE ${WORK})
