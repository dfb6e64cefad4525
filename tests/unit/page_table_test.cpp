// The embedded page table against the pages/ folder it was generated from.
#include "shell/page_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/identity.h"
#include "support/base64.h"

namespace corvanth::pages {
namespace {

namespace fs = std::filesystem;

#ifdef CORVANTH_SOURCE_DIR
// A build that defines CORVANTH_SOURCE_DIR names the source root outright, so the tests find the
// pages from whatever directory they are started in.
const fs::path kPagesDir = fs::path(CORVANTH_SOURCE_DIR) / "pages";
#else
// The parent path is tests/unit, so two steps up reach the root. __FILE__ can be a relative path,
// and then this resolves only from the directory the compiler was run in.
const fs::path kPagesDir = fs::path(__FILE__).parent_path() / ".." / ".." / "pages";
#endif

// Binary mode keeps line ends as they are stored, since sizes, digests and bodies are compared
// byte for byte. A file that cannot be opened reads as an empty string here.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "/"-rooted path -> bytes of every page file on disk; hidden files are not pages.
std::map<std::string, std::string> pages_on_disk() {
  // The map sorts its keys byte by byte, and that is the order the table is later compared
  // against.
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(kPagesDir)) {
    if (!item.is_regular_file()) continue;
    const fs::path relative = fs::relative(item.path(), kPagesDir);
    // Each part of the path is tested, so a file inside a dot-folder is left out too. The path has
    // to be relative to kPagesDir: the ".." parts of the fallback path, or a dot-folder above the
    // checkout, would otherwise hide every page.
    const bool hidden = std::any_of(relative.begin(), relative.end(),
                                    [](const fs::path& part) { return part.string().starts_with("."); });
    if (!hidden) files["/" + relative.generic_string()] = read_file(item.path());
  }
  return files;
}

// The result has the form of a policy's hash source: the base64 text of the raw digest behind
// "sha256-", with the single quotes as part of the source.
std::string csp_sha256(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return "'sha256-" + base64_encode(digest, sizeof digest) + "'";
}

// Splices the sources in right behind 'self', so they must be empty or begin with a space: "
// 'sha256-AAAA'" gives "script-src 'self' 'sha256-AAAA'". The fixed policy has to contain the
// directive in exactly this spelling.
std::string expected_policy(const std::string& sources) {
  std::string policy(kContentSecurityPolicy);
  const std::string directive = "script-src 'self'";
  policy.insert(policy.find(directive) + directive.size(), sources);
  return policy;
}

// Every digest brings its own leading space, which is what expected_policy needs. Entries without
// a digest are skipped so that they leave no stray spaces, and the rest keep table order.
std::string all_script_sources() {
  std::string sources;
  for (std::size_t i = 0; i < kPageFileCount; ++i) {
    if (!kPageFiles[i].csp_source.empty()) sources += " " + std::string(kPageFiles[i].csp_source);
  }
  return sources;
}

std::string brotli(const std::string& plain) {
  // The size goes in as the room in the buffer and comes back as the bytes written, so the buffer
  // is cut to it afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Answers the first header of that exact name. The marker for a missing one lets a single
// EXPECT_EQ check absence and still tells it from an empty value.
std::string header(const PageResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

TEST(PageTable, HoldsExactlyThePagesOnDiskAndEachDecompressesByteExact) {
  const auto disk = pages_on_disk();
  // With no files on disk the loops below would check nothing, so the test stops here and prints
  // the folder.
  ASSERT_FALSE(disk.empty()) << kPagesDir;
  std::vector<std::string> table_paths;
  for (std::size_t i = 0; i < kPageFileCount; ++i) table_paths.emplace_back(kPageFiles[i].path);
  std::vector<std::string> disk_paths;
  for (const auto& [path, bytes] : disk) disk_paths.push_back(path);
  // Comparing whole lists catches a missing, surplus, doubled or misplaced entry at once.
  EXPECT_EQ(table_paths, disk_paths) << "the table is out of date or not in byte order";

  for (const auto& [path, bytes] : disk) {
    const PageFile* file = find_page(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(file->path, path);
    EXPECT_EQ(file->plain_size, bytes.size()) << path;
    EXPECT_EQ(decompress(*file), bytes) << path;
    EXPECT_EQ(file->extra_digest_count, 0u) << path;
  }
}

TEST(PageTable, ScriptsCarryTheDigestOfTheirDiskBytesAndNothingElseDoes) {
  // sodium_init answers 0 the first time and 1 when it has already run; only a negative answer is
  // a failure.
  ASSERT_GE(sodium_init(), 0);
  for (const auto& [path, bytes] : pages_on_disk()) {
    const PageFile* file = find_page(path);
    ASSERT_NE(file, nullptr) << path;
    const bool script = path.ends_with(".js");
    // The digest covers the plain bytes, not the compressed ones in the table. Any file that is
    // not a script must have an empty source.
    EXPECT_EQ(file->csp_source, script ? csp_sha256(bytes) : "") << path;
  }
}

TEST(PageTable, MimeTypesFollowTheExtension) {
  const std::map<std::string, std::string> by_extension = {
      {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml; charset=utf-8"}, {".png", "image/png"},
  };
  for (std::size_t i = 0; i < kPageFileCount; ++i) {
    const std::string path(kPageFiles[i].path);
    const auto known = by_extension.find(fs::path(path).extension().string());
    // An extension missing from the map is passed over, so a new kind of page file goes unchecked
    // until it is added above.
    if (known != by_extension.end()) {
      EXPECT_EQ(kPageFiles[i].mime, known->second) << path;
    }
  }
}

TEST(PageTable, FindPageAnswersNothingForPathsNotInTheTable) {
  // Lookup is by exact path: case, the leading slash and a trailing slash all count. Even "/"
  // finds nothing, because turning the root into the index is left to serve_page.
  for (const char* path : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/zzz"}) {
    EXPECT_EQ(find_page(path), nullptr) << path;
  }
}

TEST(PageTable, DecompressRefusesStoredBytesThatDoNotMatchPlainSize) {
  const std::string plain = "<!doctype html><p>a page, a page, a page</p>";
  const std::string stored = brotli(plain);
  const std::string with_trailing = stored + "junk";
  // The entry points into the given string, which must stay alive until decompress has run. The
  // size is passed separately so that a truncated stream needs no copy.
  const auto entry = [](const std::string& bytes, std::size_t size, std::size_t plain_size) {
    return PageFile{"/x.html", "text/html", reinterpret_cast<const unsigned char*>(bytes.data()),
                    size, plain_size, "", nullptr, 0};
  };
  EXPECT_EQ(decompress(entry(stored, stored.size(), plain.size())), plain);
  // The plain text has 44 bytes, so recorded sizes of 43 and 45 must both be refused.
  EXPECT_EQ(decompress(entry(stored, stored.size(), plain.size() - 1)), std::nullopt) << "longer than recorded";
  EXPECT_EQ(decompress(entry(stored, stored.size(), plain.size() + 1)), std::nullopt) << "shorter than recorded";
  EXPECT_EQ(decompress(entry(stored, stored.size() - 2, plain.size())), std::nullopt) << "truncated stream";
  // The stream itself is complete and would give the right text; the four bytes left over are
  // reason enough to refuse it.
  EXPECT_EQ(decompress(entry(with_trailing, with_trailing.size(), plain.size())), std::nullopt) << "trailing bytes";
  const std::string garbage = "not brotli at all";
  EXPECT_EQ(decompress(entry(garbage, garbage.size(), garbage.size())), std::nullopt);
}

TEST(ContentSecurityPolicy, IndexGetsTheFixedPolicyWithEveryScriptDigestInScriptSrc) {
  const PageFile* index = find_page("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string policy = content_security_policy(kContentSecurityPolicy, *index);
  const std::string sources = all_script_sources();
  EXPECT_EQ(policy, expected_policy(sources));
  for (std::size_t i = 0; i < kPageFileCount; ++i) {
    // Searching for an empty digest succeeds at position 0, so this line only says something about
    // the scripts.
    EXPECT_NE(policy.find(kPageFiles[i].csp_source), std::string::npos) << kPageFiles[i].path;
  }
}

TEST(ContentSecurityPolicy, APagesExtraDigestsFollowTheScriptDigests) {
  const std::string_view extra[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  // The entry has no stored bytes, as a policy is made from digests alone. It is not in the table
  // either, yet the table's script digests still come first.
  const PageFile page{"/x.html", "text/html; charset=utf-8", nullptr, 0, 0, "", extra, 2};
  EXPECT_EQ(content_security_policy(kContentSecurityPolicy, page), expected_policy(all_script_sources() + " 'sha256-AAAA' 'sha256-BBBB'"));
}

TEST(ServePage, ServesIndexForTheRootAndIgnoresQueryAndFragment) {
  const PageFile* index = find_page("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string body = decompress(*index).value();
  // The query and fragment are cut off before the lookup: "/?x#y" leaves "/", which, like the
  // empty path, means the index.
  for (const char* path : {"/", "", "/index.html", "/index.html?lang=en", "/?x#y", "/index.html#top"}) {
    const PageResponse response = serve_page(kContentSecurityPolicy, path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.mime, "text/html; charset=utf-8") << path;
    EXPECT_EQ(response.body, body) << path;
    EXPECT_EQ(header(response, "Content-Security-Policy"), content_security_policy(kContentSecurityPolicy, *index)) << path;
    EXPECT_EQ(header(response, "Cache-Control"), "no-cache") << path;
  }
}

TEST(ServePage, NonHtmlFilesHaveNoPolicyHeader) {
  for (std::size_t i = 0; i < kPageFileCount; ++i) {
    const PageFile& file = kPageFiles[i];
    if (file.mime.starts_with("text/html")) continue;
    const PageResponse response = serve_page(kContentSecurityPolicy, file.path);
    EXPECT_EQ(response.status, 200) << file.path;
    EXPECT_EQ(response.mime, file.mime) << file.path;
    EXPECT_EQ(header(response, "Content-Security-Policy"), "<absent>") << file.path;
    EXPECT_EQ(header(response, "Cache-Control"), "no-cache") << file.path;
  }
}

TEST(ServePage, UnknownAndClimbingPathsAnswer404) {
  // Paths with dot segments are refused, not resolved: "/host/../index.html" would come out as the
  // index but answers 404. A folder has no index of its own, and a missing leading slash is not
  // supplied.
  for (const char* path : {"/no-such-page.html", "/..", "/../index.html", "/host/../index.html",
                           "/host/..", "index.html", "/index.html/..", "/./index.html", "/host/"}) {
    const PageResponse response = serve_page(kContentSecurityPolicy, path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body, "Not found") << path;
    EXPECT_EQ(response.mime, "text/plain; charset=utf-8") << path;
    EXPECT_EQ(header(response, "Content-Security-Policy"), "<absent>") << path;
    EXPECT_EQ(header(response, "Cache-Control"), "no-cache") << path;
  }
}

}  // namespace
}  // namespace corvanth::pages
