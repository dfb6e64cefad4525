#pragma once
// The JSON text of the report records: compact (no white space, no line
// break at the end), keys in declared order, every key always present (a
// none is null), integers in plain decimal, and strings with only the
// quotation mark, the backslash and the characters below U+0020 escaped
// (\b \t \n \f \r, the others \u00xx in lower case); U+007F and every
// non-ASCII character are written as themselves in UTF-8.
//
// Writing never fails. Bytes of a text that are not UTF-8 are written as
// U+FFFD, so the result is always valid JSON. Any thread.
#include <string>

#include "errors/report_records.h"

namespace corvanth {

// {"kind":…,"source":…,"code":…,"message":…,"frames":[…],"atMs":…,"count":…}
// with each frame {"file":…,"line":…,"column":…,"function":…}. The panic
// hook writes it to error-report.json.
std::string write_report(const Report& report);

// {"device":{"osVersion":…,"osBuild":…,"arch":…}|null,"reports":[…]}: the
// answer of take_error_reports.
std::string write_taken_reports(const TakenReports& taken);

}  // namespace corvanth
