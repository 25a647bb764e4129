# Helpers that keep the per-folder CMakeLists short: a subsystem library is every source file
# of its folder, a test target is every source file of its test folder.

# updater_library(<target> [SOURCES <files...>] [EXCLUDE <files...>] LIBS <libs...>
#                 [PRIVATE_LIBS <libs...>])
# Without SOURCES the library takes every *.cpp of the current folder, less EXCLUDE. LIBS are the
# libraries its headers expose (linked PUBLIC), PRIVATE_LIBS those its sources alone use.
function(updater_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    # Headers are listed too, so that AUTOMOC sees every Q_OBJECT class.
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(excluded IN LISTS ARG_EXCLUDE)
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
  endif()
  if(NOT sources)
    # A subsystem without code yet still takes part in the dependency graph.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_LIBS} ${ARG_PRIVATE_LIBS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# updater_test(<target> LIBS <libs...>): one test program of every *.cpp in the current folder,
# run under the shared test main (which makes a QApplication on the offscreen platform).
function(updater_test target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE cu_testsupport ${ARG_LIBS})
  target_compile_options(${target} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
