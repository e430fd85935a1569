# The two shared C libraries (libzuvhost, libzuv) export exactly the
# functions their header declares and carry their own C++ runtime.

# The functions that HEADER declares whose names begin with PREFIX, in OUT;
# the build configures again when the header changes.
function(zuv_declared_functions header prefix out)
  file(STRINGS ${header} declarations REGEX "${prefix}[a-z0-9_]+\\(")
  string(REGEX MATCHALL "${prefix}[a-z0-9_]+\\(" names "${declarations}")
  list(TRANSFORM names REPLACE "\\($" "")
  list(REMOVE_DUPLICATES names)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# TARGET exports NAMES and nothing else: Windows takes them as a
# module-definition file; on ELF a version script exports PREFIX* and hides
# the rest, the C++ runtime linked in among it.  FILE names the generated file.
function(zuv_export_only target file prefix names)
  if(WIN32)
    list(JOIN names "\n  " def_lines)
    file(CONFIGURE OUTPUT ${file}.def CONTENT "EXPORTS\n  ${def_lines}\n")
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${file}.def)
    set_target_properties(${target} PROPERTIES PREFIX "")
  else()
    file(CONFIGURE OUTPUT ${file}.map CONTENT "{\n  global: ${prefix}*;\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE
      -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL -Wl,-z,defs
      -Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/${file}.map)
    set_property(TARGET ${target} APPEND PROPERTY
      LINK_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${file}.map)
  endif()
endfunction()
