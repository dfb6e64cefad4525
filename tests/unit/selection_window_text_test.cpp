#include <gtest/gtest.h>

#include "os/process_name.h"
#include "os/x11/utf8.h"

namespace corvanth::os {
namespace {

TEST(ImageStem, LastComponentWithoutItsLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Program Files\\App\\app.beta.exe", "app.beta"},
      {"C:\\Windows\\WINWORD.EXE", "WINWORD"},
      {"/usr/bin/gnome-text-editor", "gnome-text-editor"},
      {"/usr/lib/firefox/firefox-bin", "firefox-bin"},
      {"/home/u/.profile", ".profile"},  // only dot first: whole
      {"/opt/x/", ""},                   // no file name
      {"", ""},
      {"plain", "plain"},
      {"/a.b/c", "c"},                   // a dot in a folder is no extension
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(image_stem(path), stem) << path;
}

TEST(X11Text, InvalidSequencesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // valid stays
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                        // cut short at the end
      {"\xC3(", r + "("},                 // broken continuation: the next byte is kept
      {"\xC0\xAF", r},                    // overlong
      {"\xED\xA0\x80", r},                // a surrogate
      {"\xF4\x90\x80\x80", r},            // past U+10FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(x11::sanitize_utf8(in), out);
  EXPECT_EQ(x11::sanitize_latin1("caf\xE9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace corvanth::os
