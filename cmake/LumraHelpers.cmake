include_guard(GLOBAL)

if(LUMRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LUMRA_TSAN)
  add_compile_options(-fsanitize=thread -O1 -g -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # GLib built with the sanitizer (scripts/bootstrap --tsan-glib): without it the hand-overs
  # between GLib's threads, and around the callbacks of ours it runs, are invisible. Found
  # through an RPATH rather than a RUNPATH, which would serve only a program's own needs, so
  # that the libraries GTK and GIO load for themselves (libgmodule) come from it too.
  set(LUMRA_TSAN_GLIB_DIR "${LUMRA_DEPS}/glib-tsan/lib")
  if(NOT EXISTS "${LUMRA_TSAN_GLIB_DIR}/libglib-2.0.so.0")
    message(FATAL_ERROR "GLib built with the thread sanitizer not found at ${LUMRA_TSAN_GLIB_DIR}: "
      "run scripts/bootstrap --tsan-glib (scripts/sanitize tsan does)")
  endif()
  set(CMAKE_BUILD_RPATH "${LUMRA_TSAN_GLIB_DIR}")
  add_link_options(LINKER:--disable-new-dtags)
endif()

function(lumra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# lumra_library(<short> SOURCES ... [PUBLIC deps...] [PRIVATE deps...])
# Makes the static library lumra::<short> with public headers under include/.
function(lumra_library short)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(lumra_${short} STATIC ${A_SOURCES})
  add_library(lumra::${short} ALIAS lumra_${short})
  target_include_directories(lumra_${short}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(lumra_${short} PUBLIC ${A_PUBLIC} PRIVATE ${A_PRIVATE})
  lumra_warnings(lumra_${short})
endfunction()

# Paths that tests may need, as compile definitions.
function(lumra_test_paths target)
  target_compile_definitions(${target} PRIVATE
    LUMRA_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    LUMRA_REPO_DIR="${PROJECT_SOURCE_DIR}"
    LUMRA_PYTHON3="${LUMRA_PYTHON3}"
    LUMRA_LLAMA_SERVER="${LUMRA_LLAMA_SERVER}"
    LUMRA_GGUF_PY="${LUMRA_GGUF_PY}"
    LUMRA_LLAMA_VOCAB_DIR="${LUMRA_LLAMA_VOCAB_DIR}"
    LUMRA_SILERO_VAD_MODEL="${LUMRA_SILERO_VAD_MODEL}"
    LUMRA_NPM_MODULES="${LUMRA_NPM_MODULES}")
endfunction()

# lumra_tests(<short> SOURCES ... [LIBS ...] [TIMEOUT seconds])
# One GoogleTest program per library, linked with the shared test support; every test
# carries the library's label.
function(lumra_tests short)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(t lumra_${short}_tests)
  add_executable(${t} ${A_SOURCES})
  target_link_libraries(${t} PRIVATE ${A_LIBS} lumra::testing GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
  lumra_warnings(${t})
  lumra_test_paths(${t})
  gtest_discover_tests(${t}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${short} TIMEOUT ${A_TIMEOUT})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/LumraEmbed.cmake)

# lumra_write_data(<var> <file name> SCRIPT <python script> COMMENT <text>)
# Writes a data file (a fixture model) at build time with the project's Python; <var>
# gets its path.
function(lumra_write_data var name)
  cmake_parse_arguments(A "" "SCRIPT;COMMENT" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  add_custom_command(
    OUTPUT ${dir}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${LUMRA_PYTHON3} ${A_SCRIPT} ${dir}/${name}
    DEPENDS ${A_SCRIPT}
    COMMENT "${A_COMMENT}"
    VERBATIM)
  set(${var} ${dir}/${name} PARENT_SCOPE)
endfunction()

# lumra_embed(<target> <namespace> [FILES ...] [GENERATED ...])
# Carries data files inside the program. The target gets a private header
# "<target>_embedded.hpp" declaring
#   std::string_view <namespace>::embedded_file(std::string_view file_name);
# (empty view for an unknown name) and <namespace>::embedded_names().
# GENERATED files are written by the build; their table is made once they are.
function(lumra_embed target ns)
  cmake_parse_arguments(A "" "" "FILES;GENERATED" ${ARGN})
  set(files "")
  foreach(f IN LISTS A_FILES A_GENERATED)
    get_filename_component(abs "${f}" ABSOLUTE)
    list(APPEND files "${abs}")
  endforeach()
  set(hdr "${CMAKE_CURRENT_BINARY_DIR}/embedded/${target}_embedded.hpp")
  set(src "${CMAKE_CURRENT_BINARY_DIR}/embedded/${target}_embedded.cpp")
  file(WRITE "${hdr}.in"
"#pragma once\n#include <string_view>\n#include <vector>\nnamespace ${ns} {\nstd::string_view embedded_file(std::string_view file_name) noexcept;\nstd::vector<std::string_view> embedded_names();\n}\n")
  configure_file("${hdr}.in" "${hdr}" COPYONLY)
  if(A_GENERATED)
    string(REPLACE ";" "|" joined "${files}")
    add_custom_command(
      OUTPUT "${src}"
      COMMAND ${CMAKE_COMMAND} -DLUMRA_EMBED_TARGET=${target} -DLUMRA_EMBED_NS=${ns}
        -DLUMRA_EMBED_SOURCE=${src}
        -DLUMRA_EMBED_FILES=${joined} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/LumraEmbed.cmake
      DEPENDS ${files} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/LumraEmbed.cmake
      COMMENT "Embedding the files of ${target}"
      VERBATIM)
  else()
    foreach(abs IN LISTS files)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${abs}")
    endforeach()
    lumra_embed_source("${target}" "${ns}" "${src}" "${files}")
  endif()
  target_sources(${target} PRIVATE "${src}")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/embedded")
endfunction()
