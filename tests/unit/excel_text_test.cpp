#include <gtest/gtest.h>

#include "selection/excel_text.h"

namespace corvanth::selection {
namespace {

TEST(CleanExcelText, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\tb\r\nc\td\r\n", "a\tb\nc\td"},                  // two rows, no final break
      {"\"say \"\"hi\"\"\r\nthere\"\tx\r\n", "say \"hi\"\r\nthere\tx"},  // quoted: doubled quote, break kept
      {"\"quoted\"tail\tx", "\"quoted\"tail\tx"},          // closing quote followed by a letter: as copied
      {"\"never closed\tx", "\"never closed\tx"},          // no closing quote: plain
      {"a\r\n\r\n", "a\n"},                                // only one final CR LF dropped
      {"a\tb\t", "a\tb\t"},                                // a final tab stays
      {"one\rtwo\nthree", "one\rtwo\nthree"},              // lone CR and LF belong to the cell
      {"\"\"", ""},                                        // an empty quoted cell
      {"\"a\"\r\n\"b\"", "a\nb"},
      {"\r\n", ""},
      {"\n", "\n"},                                        // one byte: nothing dropped
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_excel_text("excel", in), out) << in;
}

TEST(CleanExcelText, OnlyForExcelByWholeName) {
  for (const char* app : {"excel", "EXCEL", "Excel"}) EXPECT_EQ(clean_excel_text(app, "a\r\n"), "a") << app;
  for (const char* app : {"excel2", "xexcel", "", "excel.exe"}) EXPECT_EQ(clean_excel_text(app, "a\r\n"), "a\r\n") << app;
}

}  // namespace
}  // namespace corvanth::selection
