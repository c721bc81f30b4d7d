# The File Provider tests: one program over every *_test.cpp here (manager and host), with the scripted
# extension that the host tests mount; the manager tests start fake_file_provider_host from the same
# build folder.
add_library(fileprovider_scripted_extension STATIC ${CMAKE_CURRENT_SOURCE_DIR}/scripted_extension.cpp)
target_include_directories(fileprovider_scripted_extension PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(fileprovider_scripted_extension PUBLIC platform_fileprovider)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fake_host_main.cpp)
  add_executable(fake_file_provider_host ${CMAKE_CURRENT_SOURCE_DIR}/fake_host_main.cpp)
  target_link_libraries(fake_file_provider_host PRIVATE platform_fileprovider)
endif()

pkg_check_modules(FP_TEST_VIPS REQUIRED IMPORTED_TARGET vips)
quillmere_add_tests(platform_fileprovider_tests
  LIBRARIES platform_fileprovider_host fileprovider_scripted_extension PkgConfig::FP_TEST_VIPS)
if(TARGET platform_fileprovider_tests AND TARGET fake_file_provider_host)
  add_dependencies(platform_fileprovider_tests fake_file_provider_host)
endif()
