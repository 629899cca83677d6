// Build tool: turns one file into a C++ source that defines one accessor of
// embedded_assets.hpp returning the file's bytes unchanged.
//
//   tw_embed_tool OUTPUT.cpp ACCESSOR INPUT
//
// The output is rewritten only when its text changes, so an input edit that
// leaves the bytes alike recompiles nothing. Exit status 0 on success, 1 with
// a line on standard error when a file cannot be read or written.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

bool read_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string generate(const std::string& accessor, const std::string& input,
                     const std::string& bytes) {
  std::ostringstream out;
  out << "// Generated at build time from " << input << "; do not edit.\n"
      << "#include \"web/assets/embedded_assets.hpp\"\n\n"
      << "namespace tw::embedded_assets {\n\nnamespace {\n\n"
      // An empty file still needs an array of one element.
      << "const unsigned char k_bytes[" << (bytes.empty() ? 1 : bytes.size()) << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 20 == 0 ? "\n" : "") << static_cast<unsigned>(static_cast<unsigned char>(bytes[i]))
        << ',';
  }
  out << "\n};\n\n}  // namespace\n\n"
      << "std::string_view " << accessor << "() {\n"
      << "  return {reinterpret_cast<const char*>(k_bytes), " << bytes.size() << "};\n"
      << "}\n\n}  // namespace tw::embedded_assets\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tw_embed_tool OUTPUT.cpp ACCESSOR INPUT\n";
    return 1;
  }
  const std::string output = argv[1], accessor = argv[2], input = argv[3];
  std::string bytes;
  if (!read_file(input, bytes)) {
    std::cerr << "tw_embed_tool: cannot read " << input << '\n';
    return 1;
  }
  const std::string text = generate(accessor, input, bytes);
  std::string old;
  if (read_file(output, old) && old == text) return 0;
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "tw_embed_tool: cannot write " << temporary << '\n';
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::cerr << "tw_embed_tool: cannot rename " << temporary << " to " << output << '\n';
    return 1;
  }
  return 0;
}
