# The parts that need no Qt, and their tests: what the Windows cross build (cmake/mingw-w64.cmake,
# tested under wine by scripts/test) makes. The same sources as the full build; each backend
# (FilePosix.cpp / FileWin.cpp) is picked by trelvik_library.
find_package(Threads REQUIRED)

add_library(trelvik_platform STATIC src/platform/PeriodicTimer.cpp src/platform/PeriodicTimer.h)
target_include_directories(trelvik_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(trelvik_platform PUBLIC Threads::Threads)
trelvik_library(trelvik_serial src/serial   Threads::Threads)
trelvik_library(trelvik_scope  src/scope    trelvik_serial trelvik_platform)
# The channel units and statistics speak in Qt strings: they belong to the window side.
file(GLOB plot_core CONFIGURE_DEPENDS src/plot/*.cpp src/plot/*.h)
list(FILTER plot_core EXCLUDE REGEX "/(Scaling|Statistics|ExpressionFormula)\\.(cpp|h)$")
add_library(trelvik_plot STATIC ${plot_core})
target_include_directories(trelvik_plot PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(trelvik_plot PUBLIC Threads::Threads)
if(WIN32)
  target_link_libraries(trelvik_serial PUBLIC winmm)
endif()

if(TRELVIK_TESTS)
  # Debian's googletest sources (/usr/src/googletest), built with this compiler: no package
  # holds a gtest for the cross compiler.
  set(TRELVIK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the core build")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TRELVIK_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL)
  # The tests every platform shares run once per platform: here the Qt-free ones.
  add_executable(test_core tests/scope/ProtocolTest.cpp tests/platform/PeriodicTimerTest.cpp
                           tests/plot/StoreTest.cpp tests/serial/OpenFailureTest.cpp)
  target_include_directories(test_core PRIVATE tests)
  target_link_libraries(test_core PRIVATE trelvik_scope trelvik_plot gtest_main)
  if(WIN32)
    # The Win32 backend against the simulated MPU (scripts/test links a COM port to it).
    file(GLOB win32_tests CONFIGURE_DEPENDS tests/win32/*.cpp)
    add_executable(test_win32 ${win32_tests})
    target_include_directories(test_win32 PRIVATE tests)
    target_link_libraries(test_win32 PRIVATE trelvik_scope trelvik_plot gtest_main)
  endif()
endif()

if(TRELVIK_BENCH)
  # Self-timed (no Google Benchmark for the cross compiler): scripts/bench runs it under wine
  # and natively in the same run.
  add_executable(core_timing bench/core_timing.cpp)
  target_link_libraries(core_timing PRIVATE trelvik_scope)
endif()
