# Helpers shared by every folder's CMakeLists.txt.
#
#   mox_add_test(NAME SOURCES ... LIBS ... [DISPLAY [WAYLAND]] [PULSE] [LABELS l ...])
#       A GoogleTest executable registered with CTest as one test. DISPLAY runs it inside a
#       private Xvfb server (scripts/with-xvfb) with Mesa as the GL driver. WAYLAND registers it
#       a second time, as NAME_wayland, run against a private headless Weston compositor
#       (scripts/with-weston) instead. PULSE runs it beside a private PulseAudio server with a
#       null sink (scripts/with-pulse).
#   mox_add_bench(NAME SOURCES ... LIBS ... [DISPLAY])
#       A Google Benchmark program in bench/; never run by CTest.
#   mox_add_fuzzer(NAME SOURCES ... LIBS ... [CORPUS dir])
#       A libFuzzer harness. With MOX_FUZZ it links libFuzzer (clang); otherwise it links a
#       replay driver and CTest replays the seed corpus through it (under the sanitizers in
#       the sanitizer build).

#   mox_add_program(NAME SUMMARY "what it does" SOURCES ... LIBS ... [SHELL])
#       A program of the project: built into bin/, installed into bin, listed for the test
#       that asks every program for --help, -h and --version (tests/programs), and given a
#       manual page made from its --help (cmake/MoxInstall.cmake). SUMMARY is the manual's
#       one-line description (lower case, no full stop: "print a summary of a MOX scene file").
#       SHELL marks a program on the application shell (it links mox_shell_main). Every program
#       a user runs is made with it; test-only programs use add_executable.

set(MOX_WITH_XVFB ${CMAKE_SOURCE_DIR}/scripts/with-xvfb)
set(MOX_WITH_WESTON ${CMAKE_SOURCE_DIR}/scripts/with-weston)
set(MOX_WITH_PULSE ${CMAKE_SOURCE_DIR}/scripts/with-pulse)

function(mox_add_program name)
  cmake_parse_arguments(P "SHELL" "SUMMARY" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  if(NOT P_SUMMARY)
    message(AUTHOR_WARNING "mox_add_program(${name}): give a SUMMARY for its manual page")
  endif()
  set_property(GLOBAL PROPERTY MOX_PROGRAM_SUMMARY_${name} "${P_SUMMARY}")
  if(P_SHELL)
    set_property(GLOBAL APPEND PROPERTY MOX_PROGRAMS "${name}:shell")
  else()
    set_property(GLOBAL APPEND PROPERTY MOX_PROGRAMS "${name}:plain")
  endif()
endfunction()

function(mox_add_test name)
  cmake_parse_arguments(T "DISPLAY;WAYLAND;PULSE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(tests ${name})
  if(T_DISPLAY AND T_PULSE)
    add_test(NAME ${name} COMMAND ${MOX_WITH_PULSE} ${MOX_WITH_XVFB} $<TARGET_FILE:${name}>)
    list(APPEND T_LABELS display pulse)
  elseif(T_DISPLAY)
    add_test(NAME ${name} COMMAND ${MOX_WITH_XVFB} $<TARGET_FILE:${name}>)
    list(APPEND T_LABELS display)
  elseif(T_PULSE)
    add_test(NAME ${name} COMMAND ${MOX_WITH_PULSE} $<TARGET_FILE:${name}>)
    list(APPEND T_LABELS pulse)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(T_WAYLAND)
    add_test(NAME ${name}_wayland COMMAND ${MOX_WITH_WESTON} $<TARGET_FILE:${name}>)
    list(APPEND tests ${name}_wayland)
    set_tests_properties(${name}_wayland PROPERTIES LABELS "${T_LABELS};wayland")
  endif()
  # The import caches (and Mesa's) in the build, never in the user's cache folder.
  set_tests_properties(${tests} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       ENVIRONMENT "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

function(mox_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

function(mox_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(MOX_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(F_CORPUS)
      add_test(NAME ${name}_replay COMMAND ${name} ${F_CORPUS})
      set_tests_properties(${name}_replay PROPERTIES LABELS fuzz-replay)
    endif()
  endif()
endfunction()

#   mox_add_library(NAME [DEPS lib ...] [PRIVATE_DEPS lib ...] [SOURCES file ...] [EXCLUDE regex])
#       A static library from every src/*.cpp of the calling folder, with include/ as its
#       public include folder (headers live in include/<area>/, included as "<area>/X.h").
#       SOURCES adds files from elsewhere; EXCLUDE leaves out the src/ files it matches (a
#       build that swaps parts, such as the browser build).
#       Installed libraries are listed in cmake/MoxInstall.cmake; their headers are the
#       include/ folder (the MOX_PUBLIC_HEADERS property).
function(mox_add_library name)
  cmake_parse_arguments(L "" "EXCLUDE" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  add_library(${name} STATIC ${srcs} ${L_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES MOX_PUBLIC_HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/include/)
endfunction()
