# GoogleTest built from Debian's source package (libgtest-dev ships it in
# /usr/src/googletest) inside this build, for targets the host's prebuilt
# library cannot serve, such as a cross build. Built once, then reused from
# the build folder.
set(ZRD_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources used when cross-compiling")
if(NOT EXISTS ${ZRD_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${ZRD_GTEST_SOURCE_DIR} (Debian: libgtest-dev)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Our warning flags are for our code; GoogleTest keeps its own.
get_directory_property(zrd_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${ZRD_GTEST_SOURCE_DIR}/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${zrd_saved_options}")
# GCC 12 warns about a string copy in gtest.cc that cannot overlap.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(gtest PRIVATE -Wno-restrict)
endif()

# The names find_package(GTest) gives (recent GoogleTest defines them itself).
foreach(zrd_gtest_library gtest gtest_main)
  if(NOT TARGET GTest::${zrd_gtest_library})
    add_library(GTest::${zrd_gtest_library} ALIAS ${zrd_gtest_library})
  endif()
endforeach()
