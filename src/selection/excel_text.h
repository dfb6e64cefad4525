#pragma once
// Text copied from Excel arrives as tab-separated cells with CR LF rows and
// quoted multi-line cells; this turns it into what the user sees.
#include <string>
#include <string_view>

namespace corvanth::selection {

// For the program "excel" (any ASCII case, whole name) the cells are
// unquoted, tabs kept, CR LF row ends turned into LF and one final CR LF
// dropped; any other program gets the text back unchanged.
std::string clean_excel_text(std::string_view app, std::string_view text);

}  // namespace corvanth::selection
