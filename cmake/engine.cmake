# The engine: one set of objects, linked into a static library for the tests
# and into the shared library (libzuvio602.so / zuvio602.dll) that hosts load.
# The shared library exports mcn_main and nothing else.
file(GLOB ZUV_ENGINE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/entry/*.cc
  ${PROJECT_SOURCE_DIR}/host/*.cc
  ${PROJECT_SOURCE_DIR}/names/*.cc
  ${PROJECT_SOURCE_DIR}/library/*.cc
  ${PROJECT_SOURCE_DIR}/memberfile/*.cc
  ${PROJECT_SOURCE_DIR}/dataset/*.cc)

add_library(zuvio602_objects OBJECT ${ZUV_ENGINE_SOURCES})
target_include_directories(zuvio602_objects PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
target_compile_definitions(zuvio602_objects PRIVATE ZUVIO602_BUILDING_ENGINE)
target_compile_options(zuvio602_objects PRIVATE
  -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden)

add_library(zuvio602_engine STATIC $<TARGET_OBJECTS:zuvio602_objects>)
target_include_directories(zuvio602_engine PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})

# A host loads the library into its own process, so it carries the engine
# alone: libgcc (64-bit division in 32 bits) is linked in, and nothing else of
# the compiler's runtime comes along.  The DLL has no C runtime at all: its
# entry point is DllMain, which only returns success, and it imports only
# memory and string functions of msvcrt.  tests/check_engine_binary.cmake
# checks both.
add_library(zuvio602 SHARED $<TARGET_OBJECTS:zuvio602_objects>)
if(WIN32)
  set_target_properties(zuvio602 PROPERTIES PREFIX "")
  target_link_options(zuvio602 PRIVATE -nostdlib -nostartfiles -Wl,--entry=_DllMain@12 -s)
  target_link_libraries(zuvio602 PRIVATE gcc msvcrt)
else()
  target_link_options(zuvio602 PRIVATE -static-libgcc -Wl,--exclude-libs,ALL -Wl,-z,defs)
endif()

# The public interface for hosts: include/zuvio602/, the records and slot prototypes.
add_library(zuvio602_interface INTERFACE)
target_include_directories(zuvio602_interface INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
