# The fuzz targets without libFuzzer, for the ordinary test build: each
# replays seeds and crashers through the same checks as under the fuzzer.
# Included from tests/CMakeLists.txt.
set(RAVELIN_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
foreach(target fuzz_read fuzz_write)
  add_executable(${target}_replay ${RAVELIN_FUZZ_DIR}/${target}.cpp ${RAVELIN_FUZZ_DIR}/replay_main.cpp)
  ravelin_add_harness(${target}_replay)
  target_link_libraries(${target}_replay PRIVATE ravelin ravelin_flags PkgConfig::YYJSON)
endforeach()
