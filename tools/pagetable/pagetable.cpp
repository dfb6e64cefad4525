// pagetable PAGES_DIR OUT_CPP
//
// Build step: turns a page folder into one C++ source that defines the
// embedded page table of shell/page_table.h. Every file is stored
// Brotli-compressed; every script also gets the CSP source of its plain
// text's SHA-256, which the shell adds to the policy of each HTML page.
//
// The output depends only on the folder's contents (sorted paths, no times,
// no absolute paths), so the same pages always give the same bytes.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;  // "/"-rooted, "/"-separated
  std::string mime;
  std::string compressed;
  std::size_t plain_size = 0;
  std::string csp_source;  // scripts only
};

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct MimeType {
  std::string_view extension;
  std::string_view type;
  bool text;
};

constexpr MimeType kMimeTypes[] = {
    {".html", "text/html", true},       {".js", "text/javascript", true},
    {".css", "text/css", true},         {".json", "application/json", true},
    {".svg", "image/svg+xml", true},    {".txt", "text/plain", true},
    {".png", "image/png", false},       {".ico", "image/x-icon", false},
    {".woff2", "font/woff2", false},
};

std::string mime_for(const fs::path& file) {
  const std::string extension = lower(file.extension().string());
  for (const MimeType& m : kMimeTypes) {
    if (extension == m.extension) {
      std::string type(m.type);
      if (m.text) type += "; charset=utf-8";
      return type;
    }
  }
  return "application/octet-stream";
}

bool is_script(const fs::path& file) { return lower(file.extension().string()) == ".js"; }

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + file.string());
  return bytes;
}

std::string brotli(const std::string& plain, const fs::path& file) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) throw std::runtime_error("too large to compress: " + file.string());
  std::string out(size, '\0');
  const bool ok = BrotliEncoderCompress(
      BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
      reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  if (!ok) throw std::runtime_error("compression failed: " + file.string());
  out.resize(size);
  return out;
}

std::string csp_sha256(const std::string& plain) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// Hidden files (editor swap files, .DS_Store and the like) are not pages.
bool hidden(const fs::path& relative) {
  for (const fs::path& part : relative) {
    const std::string name = part.string();
    if (!name.empty() && name.front() == '.') return true;
  }
  return false;
}

std::vector<Entry> collect(const fs::path& root) {
  if (!fs::is_directory(root)) throw std::runtime_error("not a folder: " + root.string());
  std::vector<Entry> entries;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const fs::path relative = fs::relative(item.path(), root);
    if (hidden(relative)) continue;
    Entry entry;
    entry.path = "/" + relative.generic_string();
    entry.mime = mime_for(item.path());
    const std::string plain = read_file(item.path());
    entry.plain_size = plain.size();
    entry.compressed = brotli(plain, item.path());
    if (is_script(item.path())) entry.csp_source = csp_sha256(plain);
    entries.push_back(std::move(entry));
  }
  // Byte order, the same order std::string_view compares in, so lookup can binary-search.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

// A C++ string literal; octal escapes are at most three digits, so no
// following character can be swallowed into one.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || u < 0x20 || u >= 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string generate(const std::vector<Entry>& entries) {
  std::ostringstream out;
  out << "// Generated by tools/pagetable from the page folder. Do not edit.\n"
         "#include \"shell/page_table.h\"\n\n"
         "namespace corvanth::pages {\n\n"
         "namespace {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "\n// " << entries[i].path << "\nconst unsigned char kData" << i << "[] = {";
    const std::string& bytes = entries[i].compressed;
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      if (j % 16 == 0) out << "\n   ";
      char hex[8];
      std::snprintf(hex, sizeof hex, " 0x%02x,", static_cast<unsigned char>(bytes[j]));
      out << hex;
    }
    out << "\n};\n";
  }
  out << "\n}  // namespace\n\n";
  if (entries.empty()) {
    // An array of no elements is ill-formed; keep one unused slot.
    out << "constinit const PageFile kPageFiles[1] = {};\n"
           "constinit const std::size_t kPageFileCount = 0;\n";
  } else {
    out << "constinit const PageFile kPageFiles[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      out << "    {" << literal(e.path) << ", " << literal(e.mime) << ", kData" << i << ", "
          << e.compressed.size() << ", " << e.plain_size << ", " << literal(e.csp_source)
          << ", nullptr, 0},\n";
    }
    out << "};\n"
           "constinit const std::size_t kPageFileCount = "
        << entries.size() << ";\n";
  }
  out << "\n}  // namespace corvanth::pages\n";
  return out.str();
}

// Written beside the target and renamed, so an interrupted build never leaves half a table.
void write_file(const fs::path& target, const std::string& bytes) {
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  fs::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pagetable PAGES_DIR OUT_CPP\n";
    return 2;
  }
  if (sodium_init() < 0) {
    std::cerr << "pagetable: libsodium failed to start\n";
    return 1;
  }
  try {
    const std::vector<Entry> entries = collect(argv[1]);
    write_file(argv[2], generate(entries));
  } catch (const std::exception& e) {
    std::cerr << "pagetable: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
