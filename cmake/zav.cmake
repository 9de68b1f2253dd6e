# Shared build settings and helpers for the per-folder libraries.

add_library(zav_options INTERFACE)
target_include_directories(zav_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(zav_options INTERFACE
  -Wall -Wextra -fvisibility=hidden -fno-strict-aliasing
  $<$<BOOL:${ZAV_WERROR}>:-Werror>)
if(ZAV_SANITIZE)
  target_compile_options(zav_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(zav_options INTERFACE -fsanitize=address,undefined)
endif()

# zav_library(<target> [OBJECT] LINKS <deps...> [EXCLUDE <files...>])
# Builds every *.cpp of the calling folder except tests and the EXCLUDE files
# into <target>.
function(zav_library target)
  cmake_parse_arguments(ARG "OBJECT" "" "LINKS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  foreach(file ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(ARG_OBJECT)
    add_library(${target} OBJECT ${sources})
  else()
    add_library(${target} STATIC ${sources})
  endif()
  target_link_libraries(${target} PUBLIC zav_options ${ARG_LINKS})
endfunction()

# zav_tests(<target> LINKS <deps...>)
# One test executable per folder from its *_test.cpp files.
function(zav_tests target)
  if(NOT ZAV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE zav_options ${ARG_LINKS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "ZAV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZAV_BINARY_DIR=${PROJECT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()
