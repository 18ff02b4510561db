# Every subsystem is one static library made of the sources in its folder
# (sub-folders included); adding a file needs no edit here.
function(qm_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(NOT srcs)
    # A subsystem without sources yet still gives its dependants a library.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(CONFIGURE OUTPUT ${empty} CONTENT "// ${name} has no sources yet.\n")
    set(srcs ${empty})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# One GoogleTest executable per subsystem folder under tests/, each test
# labelled with the subsystem so `ctest -L <subsystem>` runs just those.
function(qm_test_suite label)
  cmake_parse_arguments(ARG "" "TIMEOUT;LOCK" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${label}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(exe test_${label})
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} qm_testsupport GTest::gtest GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(lock "")
  if(ARG_LOCK)
    # Tests of a suite that share something machine-wide run one at a time.
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${exe}
    PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT} ${lock}
    DISCOVERY_TIMEOUT 60)
  target_compile_definitions(${exe} PRIVATE
    QM_BUILD_DIR="${CMAKE_BINARY_DIR}" QM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()
