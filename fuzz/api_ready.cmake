# Sets RAVELIN_API_READY when the public header declares every function the
# harness drives (they land one by one; until then the harness is not built).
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
