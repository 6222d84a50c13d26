set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# -fPIC everywhere, programs included, lets every target share one precompiled header.
add_compile_options(-fPIC -fno-semantic-interposition -fvisibility-inlines-hidden)
add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers)
# Avahi's flags define _REENTRANT, and the precompiled header must agree with them.
add_compile_definitions(_GLIBCXX_ASSERTIONS _REENTRANT)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # When optimising, g++ 12 raises these inside its own string and optional.
  add_compile_options(-Wno-array-bounds -Wno-maybe-uninitialized -Wno-restrict -Wno-stringop-overflow
    -Wno-stringop-overread)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # g++ 12's library, which clang builds against, still calls what it deprecates (stable_sort);
  # and TRY() as a statement drops its value on purpose, which g++ takes as it is meant.
  add_compile_options(-Wno-deprecated-declarations -Wno-unused-result)
endif()

if(PORTAVO_SANITIZERS)
  add_compile_options(-fsanitize=${PORTAVO_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${PORTAVO_SANITIZERS})
endif()

if(PORTAVO_LINK_CHECK)
  add_link_options(LINKER:--no-undefined)
else()
  add_link_options(LINKER:--unresolved-symbols=ignore-all LINKER:-z,lazy)
endif()

find_program(MOLD mold)
if(MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# The settings let checkouts share their objects, precompiled header and all.
find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_DEPEND=1 CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE})
endif()

# The build tree is laid out like an installation, so that programs find their files in either.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_INSTALL_RPATH $ORIGIN $ORIGIN/../lib $ORIGIN/../../lib)
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
