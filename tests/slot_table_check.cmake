# Compiles the engine's slot table as it stands, which must succeed, and then
# copies of it with one call changed, each of which must be refused by the
# compiler at that call: the table takes no operation whose arguments differ
# from its slot's prototype, and no operation for a slot that stays null.
#   cmake -DCOMPILER=<c++> -DFLAGS=<flags> -DROOT=<source dir> -DWORK=<dir>
#         -P slot_table_check.cmake
set(table ${ROOT}/entry/slot_table.cc)
file(READ ${table} original)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(compile ${COMPILER} ${flags} -std=c++20 -fsyntax-only -DZUVIO602_BUILDING_ENGINE
    -I${ROOT}/include -I${ROOT})

function(compile_table name text)
  set(copy ${WORK}/slot_table_${name}.cc)
  file(WRITE ${copy} "${text}")
  execute_process(COMMAND ${compile} ${copy} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  file(REMOVE ${copy})
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Replaces `call` by `replacement` (after declaring `declaration`, given
# without its semicolon, in the namespace) and requires the compiler to refuse the changed call.
function(expect_refused name call replacement declaration)
  string(FIND "${original}" "${call}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: the slot table no longer holds `${call}`")
  endif()
  string(REPLACE "${call}" "${replacement}" changed "${original}")
  if(declaration)
    string(REPLACE "namespace zuv {\n" "namespace zuv {\n${declaration};\n" changed "${changed}")
  endif()
  compile_table(${name} "${changed}")
  if(rc EQUAL 0)
    message(FATAL_ERROR "${name}: the slot table accepted `${replacement}`")
  endif()
  if(NOT out MATCHES "put_slot|slot_prototype|SlotPrototype")
    message(FATAL_ERROR "${name}: refused, but not at the changed call:\n${out}")
  endif()
  message(STATUS "${name}: refused")
endfunction()

compile_table(unchanged "${original}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the slot table does not compile as it stands:\n${out}")
endif()

expect_refused(swapped_arguments
  "put_slot<SLOT_MEMBER_LIST_CLOSE>(slots, &member_list_close)"
  "put_slot<SLOT_MEMBER_LIST_CLOSE>(slots, &swapped_list_close)"
  "StatusCode swapped_list_close(void* unused, int32_t handle)")
expect_refused(record_of_another_layer
  "put_slot<SLOT_MEMBER_FILE_CLOSE>(slots, needs<&member_file_close, 0>)"
  "put_slot<SLOT_MEMBER_FILE_CLOSE>(slots, needs<&dataset_close, 0>)" "")
expect_refused(missing_argument
  "put_slot<SLOT_LIBRARY_PREPARE>(slots, needs<&library_prepare, 1>)"
  "put_slot<SLOT_LIBRARY_PREPARE>(slots, needs<&short_prepare, 1>)"
  "StatusCode short_prepare(void* unused, LibraryRecord* library)")
expect_refused(slot_that_stays_null
  "put_slot<SLOT_NOOP>(slots, &engine_noop)"
  "put_slot<3>(slots, &engine_noop)" "")
