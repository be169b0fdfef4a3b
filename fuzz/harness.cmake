# Adds the harness (the checks every fuzz target, replay and suite run
# shares) to a target.
function(ravelin_add_harness target)
  set(dir ${PROJECT_SOURCE_DIR}/fuzz)
  target_sources(${target} PRIVATE ${dir}/exercise.cpp ${dir}/image_data.cpp)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
