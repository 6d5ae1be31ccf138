# Shared compile options: every target of the project links lagforge_options.
add_library(lagforge_options INTERFACE)
target_compile_features(lagforge_options INTERFACE cxx_std_20)
target_compile_options(lagforge_options INTERFACE
  -Wall -Wextra -Wpedantic
  -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  -Wno-missing-field-initializers)

# The project's own builds (tools/build, tools/fuzz, CI) turn warnings into
# errors. A packager's plain configure does not: a newer or older compiler's
# new warning, or a known false positive at -O3 (GCC 12's -Wrestrict inside
# std::string), must not fail a distribution build.
if(LAGFORGE_WERROR)
  target_compile_options(lagforge_options INTERFACE -Werror)
endif()

if(LAGFORGE_SANITIZE)
  target_compile_options(lagforge_options INTERFACE
    -fsanitize=${LAGFORGE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(lagforge_options INTERFACE -fsanitize=${LAGFORGE_SANITIZE})
endif()

# Fuzzing builds instrument every library for libFuzzer's coverage feedback;
# the fuzz targets themselves link the fuzzer's main (fuzz/CMakeLists.txt).
if(LAGFORGE_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LAGFORGE_BUILD_FUZZ needs clang++ (tools/fuzz configures it)")
  endif()
  target_compile_options(lagforge_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
