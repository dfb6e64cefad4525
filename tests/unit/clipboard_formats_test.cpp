/*
 * Checks how a clipboard's list of formats becomes a plan of what to save, and how the bytes of a
 * text block become UTF-8. Windows lists are judged by format number and registered name, X11
 * lists by target name, and plan_formats picks between the two by the rules it is given. The plans
 * keep the order of the input, which matters on Windows, where a format may be dropped because of
 * what stands before or after it.
 */
#include <gtest/gtest.h>

#include "selection/clipboard_snapshot.h"

namespace corvanth::selection {
namespace {

// Windows gives numbers from 0xC000 up to formats registered by name, so these two have no
// built-in meaning.
constexpr ClipboardFormat kRegistered = 0xC101;
constexpr ClipboardFormat kOther = 0xC102;

struct FormatCase {
  const char* what;
  FormatList in;
  FormatPlan out;
};

// Windows makes some formats itself from others, so those need not be saved. A DIB after a DIBV5
// stays while a PNG still follows it, but goes when only Unicode text and locale do. A bitmap is
// renumbered to DIB, so bitmap, DIB, DIBV5 ends as a single DIB.
TEST(ClassifyFormats, Rules) {
  using K = FormatKind;
  // Names are compared whole and without regard to case: MSDEVColumnSelectX is ordinary bytes
  // although MSDEVColumnSelect is a placeholder, and Native Data is kept although Native is
  // dropped.
  const FormatCase cases[] = {
      {"empty", {}, {}},
      {"editor text: all four text formats kept",
       {{cf::UnicodeText, ""}, {cf::Locale, ""}, {cf::Text, ""}, {cf::OemText, ""}},
       {{cf::UnicodeText, K::Bytes}, {cf::Locale, K::Bytes}, {cf::Text, K::Bytes}, {cf::OemText, K::Bytes}}},
      {"bitmap first becomes one DIB", {{cf::Bitmap, ""}, {cf::Dib, ""}, {cf::DibV5, ""}}, {{cf::Dib, K::Bytes}}},
      {"DIB first; later bitmap and a trailing DIBV5 dropped",
       {{cf::Dib, ""}, {kRegistered, "PNG"}, {cf::Bitmap, ""}, {cf::DibV5, ""}},
       {{cf::Dib, K::Bytes}, {kRegistered, K::Bytes}}},
      {"DIB kept when a non-synthesized format follows",
       {{cf::DibV5, ""}, {cf::Dib, ""}, {kRegistered, "PNG"}},
       {{cf::DibV5, K::Bytes}, {cf::Dib, K::Bytes}, {kRegistered, K::Bytes}}},
      {"DIB dropped when only synthesized formats follow",
       {{cf::DibV5, ""}, {cf::Dib, ""}, {cf::UnicodeText, ""}, {cf::Locale, ""}},
       {{cf::DibV5, K::Bytes}, {cf::UnicodeText, K::Bytes}, {cf::Locale, K::Bytes}}},
      {"metafile picture and palette dropped, enhanced metafile by its bits",
       {{cf::MetafilePict, ""}, {cf::Palette, ""}, {cf::EnhMetafile, ""}},
       {{cf::EnhMetafile, K::EnhancedMetafile}}},
      {"display and private ranges dropped at both ends",
       {{0x7F, ""}, {0x80, ""}, {0x8F, ""}, {0x90, ""}, {0x1FF, ""}, {0x200, ""}, {0x3FF, ""}, {0x400, ""}},
       {{0x7F, K::Bytes}, {0x90, K::Bytes}, {0x1FF, K::Bytes}, {0x400, K::Bytes}}},
      {"editor tags are placeholders, any case",
       {{0xC001, "MSDEVColumnSelect"},
        {0xC002, "msdevlineselect"},
        {0xC003, "VisualStudioEditorOperationsLineCutCopyClipboardTag"},
        {0xC004, "MSDEVColumnSelectX"}},
       {{0xC001, K::Placeholder}, {0xC002, K::Placeholder}, {0xC003, K::Placeholder}, {0xC004, K::Bytes}}},
      {"OLE link and embedding formats dropped",
       {{0xC001, "Link Source Descriptor"},
        {0xC002, "LINK SOURCE"},
        {0xC003, "Native"},
        {0xC004, "OwnerLink"},
        {0xC005, "ObjectLink"},
        {0xC006, "Embed Source"},
        {0xC007, "Native Data"},
        {0xC008, "HTML Format"}},
       {{0xC007, K::Bytes}, {0xC008, K::Bytes}}},
      {"first occurrence wins, also after renumbering",
       {{kOther, "a"}, {kOther, "a"}, {cf::Bitmap, ""}, {cf::Dib, ""}},
       {{kOther, K::Bytes}, {cf::Dib, K::Bytes}}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_formats(c.in), c.out) << c.what;
}

// The protocol's own targets are kept by name only, to be named again.
TEST(ClassifyTargets, KeepsEachDataTargetOnceAndNoRequests) {
  // A repeated target counts once, at its first place, so the second 304 and the second 300
  // vanish. SAVE_TARGETS, DELETE and INSERT_SELECTION ask for an action instead of data, so they
  // are left out.
  const FormatList in = {{300, "TARGETS"},   {301, "MULTIPLE"},    {302, "TIMESTAMP"}, {303, "SAVE_TARGETS"},
                         {304, "UTF8_STRING"}, {305, "text/html"}, {304, "UTF8_STRING"}, {306, "DELETE"},
                         {307, "image/png"}, {308, ""},            {309, "INSERT_SELECTION"}, {31, "STRING"},
                         {300, "TARGETS"}};
  const FormatPlan out = {{300, FormatKind::Protocol}, {301, FormatKind::Protocol}, {302, FormatKind::Protocol},
                          {304, FormatKind::Bytes},    {305, FormatKind::Bytes},    {307, FormatKind::Bytes},
                          {31, FormatKind::Bytes}};
  EXPECT_EQ(classify_targets(in), out);
  // Numbers mean nothing to the X11 rules: atom 2 is not a bitmap.
  EXPECT_EQ(plan_formats(os::ClipboardRules::X11, {{2, "SECONDARY_DATA"}}),
            (FormatPlan{{2, FormatKind::Bytes}}));
  // Under the Windows rules the same number 2 is the bitmap format and is saved as a DIB.
  EXPECT_EQ(plan_formats(os::ClipboardRules::Windows, {{2, ""}}), (FormatPlan{{cf::Dib, FormatKind::Bytes}}));
}

std::string utf16(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    // Low byte first, as Windows stores UTF-16: U+00E9 becomes E9 00.
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

TEST(DecodeClipboardText, StopsAtZeroAndNeverReadsPastTheBlock) {
  using R = os::ClipboardRules;
  EXPECT_EQ(decode_clipboard_text(R::Windows, utf16(u"hi\0junk")), "hi");
  // No terminator: the block's end is the end; an odd last byte is no unit.
  EXPECT_EQ(decode_clipboard_text(R::Windows, utf16(u"abc") + "\x41"), "abc");
  // U+1F600 is two UTF-16 units, D83D and DE00, which must be joined into one four-byte UTF-8
  // character.
  EXPECT_EQ(decode_clipboard_text(R::Windows, utf16(u"\u00e9\U0001F600")), "\xC3\xA9\xF0\x9F\x98\x80");
  // Unpaired surrogates, also one cut off by the block's end.
  EXPECT_EQ(decode_clipboard_text(R::Windows, utf16(u"a\xDC00" u"b\xD800")), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(decode_clipboard_text(R::Windows, ""), "");
  // X11 text is read as UTF-8: the valid C3 A9 passes through, and the stray FF becomes the
  // replacement character EF BF BD.
  EXPECT_EQ(decode_clipboard_text(R::X11, "caf\xC3\xA9\xFF"), "caf\xC3\xA9\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvanth::selection
