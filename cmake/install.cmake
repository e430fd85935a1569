# Installation and the package for other projects: the public headers, the
# engine library, the host kit (static and shared), zuv and the docs; a CMake
# package (find_package(zuvio602)) and pkg-config files.  The targets carry
# the same names, zuvio602::*, for a project that adds this one with
# add_subdirectory.
include(CMakePackageConfigHelpers)

set(ZUV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zuvio602)
set(ZUV_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A host that links the engine itself (and calls mcn_main) needs the headers.
target_link_libraries(zuvio602 INTERFACE zuvio602_interface)
set_target_properties(zuvio602 PROPERTIES EXPORT_NAME engine)
set_target_properties(zuvio602_interface PROPERTIES EXPORT_NAME interface)

set(zuv_exported_targets zuvio602_interface zuvio602 zuvhost zuvhost_shared zuv_shared zuv)
foreach(target ${zuv_exported_targets})
  get_target_property(name ${target} EXPORT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    add_executable(zuvio602::${name} ALIAS ${target})
  else()
    add_library(zuvio602::${name} ALIAS ${target})
  endif()
endforeach()

# Versioned shared libraries (libzuv.so.0 -> libzuv.so.0.1.0, the plain
# name a link for linkers and for hosts that load the engine by name).
if(NOT WIN32)
  set_target_properties(zuvio602 zuvhost_shared zuv_shared PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# Installed programs and libraries are stripped, as `cmake --install --strip`
# does; their debug information stays in the build tree.
option(ZUV_INSTALL_STRIP "Strip the installed programs and libraries" ON)
if(ZUV_INSTALL_STRIP)
  install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()

install(TARGETS ${zuv_exported_targets} EXPORT zuvio602Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zuvio602 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${ZUVHOST_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zuvio602/hostkit)
install(FILES ${ZUVCLIENT_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zuvio602/client)

install(EXPORT zuvio602Targets NAMESPACE zuvio602:: DESTINATION ${ZUV_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/zuvio602Config.cmake.in
  ${PROJECT_BINARY_DIR}/package/zuvio602Config.cmake INSTALL_DESTINATION ${ZUV_INSTALL_CMAKEDIR})
# The version check also refuses a package of the other pointer size.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/zuvio602ConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zuvio602Config.cmake
              ${PROJECT_BINARY_DIR}/package/zuvio602ConfigVersion.cmake
        DESTINATION ${ZUV_INSTALL_CMAKEDIR})

# pkg-config files that find the prefix from their own place, so that an
# installation can move.
file(RELATIVE_PATH ZUV_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH ZUV_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
file(RELATIVE_PATH ZUV_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
string(REGEX REPLACE "/$" "" ZUV_PC_PREFIX "\${pcfiledir}/${ZUV_PC_PREFIX}")
# What a program linked with the static host kit needs besides it.
if(WIN32)
  set(ZUV_PC_STATIC_LIBS "-lstdc++")
else()
  list(TRANSFORM CMAKE_DL_LIBS PREPEND "-l" OUTPUT_VARIABLE dl_flags)
  list(JOIN dl_flags " " dl_flags)
  set(ZUV_PC_STATIC_LIBS "-lstdc++ -lm ${dl_flags}")
endif()
foreach(module zuvio602 zuvio602-engine zuvio602-hostkit zuvio602-hostkit-static zuvio602-capi)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/${module}.pc.in
                 ${PROJECT_BINARY_DIR}/package/${module}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${module}.pc DESTINATION ${ZUV_INSTALL_PKGCONFIGDIR})
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES ${PROJECT_SOURCE_DIR}/examples/embed.c ${PROJECT_SOURCE_DIR}/examples/zuv_job.c
              ${PROJECT_SOURCE_DIR}/examples/cities.csv
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
