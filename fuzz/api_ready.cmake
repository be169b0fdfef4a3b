# Sets RAVELIN_API_READY when the public header declares every function the
# harness drives (they land one by one; until then the harness is not built),
# and RAVELIN_HAVE_MEM when it declares the functions that read from memory,
# which the harness then compares with the file functions.
file(READ ${PROJECT_SOURCE_DIR}/include/ravelin.h _ravelin_header)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/ravelin.h)
set(RAVELIN_API_READY ON)
foreach(fn read get gps set copy strip)
  if(NOT _ravelin_header MATCHES "ravelin_${fn}\\(")
    set(RAVELIN_API_READY OFF)
  endif()
endforeach()
if(NOT RAVELIN_API_READY)
  message(STATUS "ravelin: not all exported functions declared yet; fuzz harness skipped")
endif()
set(RAVELIN_HAVE_MEM ON)
foreach(fn read_mem get_mem gps_mem)
  if(NOT _ravelin_header MATCHES "ravelin_${fn}\\(")
    set(RAVELIN_HAVE_MEM OFF)
  endif()
endforeach()

# Adds the harness (the checks every fuzz target, replay and suite run
# shares) to a target.
function(ravelin_add_harness target)
  set(dir ${PROJECT_SOURCE_DIR}/fuzz)
  target_sources(${target} PRIVATE ${dir}/exercise.cpp ${dir}/image_data.cpp)
  target_include_directories(${target} PRIVATE ${dir})
  if(RAVELIN_HAVE_MEM)
    target_compile_definitions(${target} PRIVATE RAVELIN_HAVE_MEM)
  endif()
endfunction()
