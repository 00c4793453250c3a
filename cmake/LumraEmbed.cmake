# The source behind lumra_embed: a table of files carried in the program by .incbin.
# Included by the helpers at configure time, and run as a script (cmake -P) by the build
# for files the build writes itself. Each file's hash stands in the source, so that a
# compiler cache sees a changed file although it never reads it.

function(lumra_embed_source target ns src files)
  set(asm "")
  set(table "")
  set(i 0)
  foreach(abs IN LISTS files)
    get_filename_component(name "${abs}" NAME)
    file(SHA256 "${abs}" hash)
    set(sym "lumra_embed_${target}_${i}")
    string(APPEND asm
      "// ${name} ${hash}\n"
      "__asm__(\".section .rodata\\n.balign 16\\n${sym}_begin:\\n.incbin \\\"${abs}\\\"\\n${sym}_end:\\n.byte 0\\n.previous\\n\");\n"
      "extern \"C\" const char ${sym}_begin[]; extern \"C\" const char ${sym}_end[];\n")
    string(APPEND table "    {\"${name}\", ${sym}_begin, ${sym}_end},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  get_filename_component(header_name "${src}" NAME_WE)
  file(WRITE "${src}.in"
"#include \"${header_name}.hpp\"\n#include <cstddef>\n#include <utility>\n${asm}\nnamespace ${ns} {\nnamespace {\n// Address constants only, so the table is ready before any dynamic initialisation.\nstruct File { std::string_view name; const char* begin; const char* end; };\nconstinit const File kFiles[] = {\n${table}    {\"\", nullptr, nullptr}};\n}\nstd::string_view embedded_file(std::string_view file_name) noexcept {\n  for (const auto& f : kFiles) if (!f.name.empty() && f.name == file_name) return std::string_view(f.begin, static_cast<std::size_t>(f.end - f.begin));\n  return {};\n}\nstd::vector<std::string_view> embedded_names() {\n  std::vector<std::string_view> out;\n  for (const auto& f : kFiles) if (!f.name.empty()) out.push_back(f.name);\n  return out;\n}\n}\n")
  configure_file("${src}.in" "${src}" COPYONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED LUMRA_EMBED_SOURCE)
  string(REPLACE "|" ";" _files "${LUMRA_EMBED_FILES}")
  lumra_embed_source("${LUMRA_EMBED_TARGET}" "${LUMRA_EMBED_NS}" "${LUMRA_EMBED_SOURCE}" "${_files}")
endif()
