# Fuzz targets of the untrusted inputs: each tests/shared/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput.
#
# Every build makes each target a plain program with our own driver (fuzz_driver.cpp), which runs the
# seeds in tests/fixtures/fuzz/<name>/ and a fixed number of deterministic mutations of them; CTest runs
# it as the test <name>_fuzz, a second or two each.
#
# With clang and -DQUILLMERE_FUZZ=ON (a build directory of its own, CXX=clang++), each target is also
# built as a libFuzzer program <name>_fuzz_libfuzzer with AddressSanitizer, and the libraries it tests
# are instrumented for coverage. Run it with its seed folder as the corpus, for example:
#   build-fuzz/tests/shared/tag_data_fuzz_libfuzzer -dict=tests/fixtures/fuzz/tag_data.dict \
#       -max_total_time=600 corpus/ tests/fixtures/fuzz/tag_data/
option(QUILLMERE_FUZZ "Build libFuzzer programs of the fuzz targets (clang only)" OFF)

set(QUILLMERE_FUZZ_FIXTURES ${CMAKE_SOURCE_DIR}/tests/fixtures/fuzz)
# Mutations per driver run: enough to reach the decoders' error paths, few enough for the test run.
set(QUILLMERE_FUZZ_ITERATIONS 50000 CACHE STRING "Mutations per fuzz target in the test run")

set(quillmere_libfuzzer OFF)
if(QUILLMERE_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(quillmere_libfuzzer ON)
    # Coverage and AddressSanitizer in the code under test; every program that links these libraries
    # then needs the sanitizer runtime.
    foreach(lib platform_core quillmere_shared)
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
      target_link_options(${lib} INTERFACE -fsanitize=address)
    endforeach()
  else()
    message(WARNING "QUILLMERE_FUZZ needs clang; only the driver programs are built")
  endif()
endif()

foreach(source IN LISTS FUZZ_SOURCES)
  get_filename_component(target ${source} NAME_WE)       # tag_data_fuzz
  string(REGEX REPLACE "_fuzz$" "" stem ${target})       # tag_data

  set(args)
  if(EXISTS ${QUILLMERE_FUZZ_FIXTURES}/${stem}.dict)
    list(APPEND args --dict=${QUILLMERE_FUZZ_FIXTURES}/${stem}.dict)
  elseif(stem MATCHES "^catalog_" AND EXISTS ${QUILLMERE_FUZZ_FIXTURES}/json.dict)
    list(APPEND args --dict=${QUILLMERE_FUZZ_FIXTURES}/json.dict)
  endif()
  if(IS_DIRECTORY ${QUILLMERE_FUZZ_FIXTURES}/${stem})
    list(APPEND args ${QUILLMERE_FUZZ_FIXTURES}/${stem})
  endif()

  add_executable(${target} ${source} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_driver.cpp)
  target_link_libraries(${target} PRIVATE quillmere_shared quillmere_test_headers)
  add_test(NAME ${target} COMMAND ${target} --iterations=${QUILLMERE_FUZZ_ITERATIONS} ${args})
  set_tests_properties(${target} PROPERTIES TIMEOUT 120 LABELS fuzz)

  if(quillmere_libfuzzer)
    add_executable(${target}_libfuzzer ${source})
    target_compile_options(${target}_libfuzzer PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
    target_link_options(${target}_libfuzzer PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(${target}_libfuzzer PRIVATE quillmere_shared quillmere_test_headers)
  endif()
endforeach()
