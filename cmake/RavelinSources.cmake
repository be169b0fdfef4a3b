# How the library's sources are compiled, for every target that compiles
# them: the library's object set (CMakeLists.txt) and the fuzz targets'
# instrumented copy (fuzz/CMakeLists.txt).
file(GLOB RAVELIN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*/*.cpp)

# stb_image's JPEG bit reader shifts by 32 or more once a corrupt
# entropy-coded stream has driven its bit count negative, and its block
# decoder multiplies a DC prediction that such a stream has driven past 16
# bits by the quantizer value in int, which overflows: undefined, but each
# only garbles values of a stream that is garbage already, and the address
# checks stay on. Nothing short of decoding the stream can tell them, and
# the installed header cannot be patched, so sanitized builds leave these two
# checks out for the file that compiles stb (the library's code there has no
# variable shifts and counts in unsigned sizes); every other file keeps every
# check. (g++ 12 still checks the exponent under -fno-sanitize=shift-exponent
# alone.)
set(RAVELIN_STB_SOURCE ${PROJECT_SOURCE_DIR}/src/input/codec.cpp)
set(RAVELIN_STB_SANITIZE_EXCEPTIONS -fno-sanitize=shift,signed-integer-overflow)

# ravelin_compile_library(TARGET [SANITIZED])
# Adds the library's sources to TARGET with their include paths and
# dependencies; SANITIZED when TARGET is built with the sanitizers. Source
# properties hold per directory, so call it from the directory that creates
# TARGET.
function(ravelin_compile_library target)
  cmake_parse_arguments(arg "SANITIZED" "" "" ${ARGN})
  target_sources(${target} PRIVATE ${RAVELIN_SOURCES})
  target_compile_definitions(${target} PUBLIC RAVELIN_BUILDING)
  target_include_directories(${target} PUBLIC
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_include_directories(${target} SYSTEM PRIVATE ${STB_INCLUDE_DIR})
  target_link_libraries(${target} PUBLIC PkgConfig::YYJSON EXPAT::EXPAT PkgConfig::WEBPMUX)
  if(arg_SANITIZED)
    set_source_files_properties(${RAVELIN_STB_SOURCE} PROPERTIES
      COMPILE_OPTIONS "${RAVELIN_STB_SANITIZE_EXCEPTIONS}")
  endif()
endfunction()
