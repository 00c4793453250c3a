// Build tool: packs the page files into the program. Each file is compressed with Brotli
// into one blob; a C++ source names every file with its place in the blob and lists the
// SHA-256 of every script in the hash-source form of a content security policy.
//
//   lumra_pack_pages <out.cpp> <out.bin> <root folder> <file list>
//
// The list holds one path per line, relative to the root.

#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lumra/base/text.hpp"

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string compress(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli could not compress");
  }
  out.resize(size);
  return out;
}

// A C++ string literal of any text.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool is_script(const std::string& path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: lumra_pack_pages <out.cpp> <out.bin> <root> <file list>\n";
    return 2;
  }
  try {
    const std::string root = argv[3];
    std::vector<std::string> files;
    std::istringstream list(read(argv[4]));
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) files.push_back(line);
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());

    std::string blob;
    std::ostringstream table, hashes;
    for (const std::string& f : files) {
      std::string bytes = read(root + "/" + f);
      std::string packed = compress(bytes);
      table << "    {" << literal("/" + f) << ", " << blob.size() << "u, " << packed.size() << "u, "
            << bytes.size() << "u},\n";
      blob += packed;
      if (is_script(f))
        hashes << "    \"'sha256-" << lumra::base::text::to_base64(sha256(bytes)) << "'\",\n";
    }
    std::ofstream bin(argv[2], std::ios::binary);
    bin << blob;
    if (!bin) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    bin.close();

    std::ofstream cpp(argv[1]);
    cpp << "// Made by lumra_pack_pages; blob " << hex(sha256(blob)) << "\n"
        << "#include <cstddef>\n#include <span>\n#include <string_view>\n#include <vector>\n\n"
        << "#include \"app/pages.hpp\"\n\n"
        << "__asm__(\".section .rodata\\n.balign 16\\nlumra_pages_blob:\\n.incbin \\\"" << argv[2]
        << "\\\"\\n.byte 0\\n.previous\\n\");\n"
        << "extern \"C\" const char lumra_pages_blob[];\n\n"
        << "namespace lumra::app::pages {\nnamespace {\n"
        << "struct Place {\n  std::string_view path;\n  std::size_t offset, packed, size;\n};\n"
        << "constexpr Place kPlaces[] = {\n"
        << table.str() << "    {\"\", 0u, 0u, 0u}};\n"
        << "constexpr std::string_view kScripts[] = {\n"
        << hashes.str() << "    \"\"};\n"
        << "Entry at(const Place& p) {\n"
        << "  return Entry{p.path, std::string_view(lumra_pages_blob + p.offset, p.packed), "
           "p.size};\n"
        << "}\n}  // namespace\n\n"
        << "std::span<const Entry> table() {\n"
        << "  static const auto entries = [] {\n"
        << "    std::vector<Entry> out;\n"
        << "    for (const Place& p : kPlaces) if (!p.path.empty()) out.push_back(at(p));\n"
        << "    return out;\n  }();\n  return entries;\n}\n\n"
        << "std::span<const std::string_view> script_hashes() {\n"
        << "  return std::span<const std::string_view>(kScripts, std::size(kScripts) - 1);\n}\n\n"
        << "}  // namespace lumra::app::pages\n";
    if (!cpp) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "lumra_pack_pages: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
