# Settings every target of the project shares, applied through vimbra_target().
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network PrintSupport Test)
find_package(PkgConfig REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(BZip2 REQUIRED)
find_package(ZLIB REQUIRED)

add_library(vimbra_options INTERFACE)
target_compile_options(vimbra_options INTERFACE -Wall -Wextra)
if(VIMBRA_SANITIZE)
  target_compile_options(vimbra_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=undefined)
  target_link_options(vimbra_options INTERFACE -fsanitize=address,undefined)
endif()
if(VIMBRA_FUZZ)
  # An undefined-behaviour report ends the run as a crash does, so the fuzzer keeps its input.
  # Code that only fills pixels goes without coverage (tests/fuzz/CoverageIgnore.txt): the
  # fuzzer's time goes to the readers.
  # The compiler reads a copy named by the list's digest, so that a changed list compiles
  # everything anew: neither the build nor the compiler cache looks into the file itself.
  set(ignore ${PROJECT_SOURCE_DIR}/tests/fuzz/CoverageIgnore.txt)
  file(MD5 ${ignore} ignoreDigest)
  set(ignoreCopy ${CMAKE_BINARY_DIR}/coverage-ignore-${ignoreDigest}.txt)
  configure_file(${ignore} ${ignoreCopy} COPYONLY)
  target_compile_options(vimbra_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                  -fno-sanitize-recover=undefined
      -fsanitize-coverage-ignorelist=${ignoreCopy})
  target_link_options(vimbra_options INTERFACE -fsanitize=address,undefined)
endif()

function(vimbra_target name)
  target_link_libraries(${name} PRIVATE vimbra_options)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()
