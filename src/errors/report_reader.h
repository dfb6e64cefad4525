#pragma once
// Strict readers of the report records: a `Report` from the bytes of
// error-report.json, a `FromPage` from report_error's argument "report".
//
// Both take the object form (keys compared byte for byte; a key given twice
// fails; unknown keys are skipped whatever they hold) and the array form
// (fields in declared order). Numbers must be written as whole numbers within
// the field's width; a kind is its wire name, or an object whose one key is
// a wire name and whose value is null. A `Frame` is an object (file, line and
// column required, function may be missing) or an array of three or four
// elements. Keys and kept texts must be UTF-8. Failures throw
// strict_json::ReadError; the wrappers answer its message instead. Nothing
// is cut or capped here: that is the report builders' business.
//
// No state: any thread, several at once.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "errors/report_records.h"
#include "support/strict_json.h"

namespace corvanth {

inline constexpr std::string_view kReportExpecting = "struct Report";
inline constexpr std::string_view kFromPageExpecting = "struct FromPage";
inline constexpr std::string_view kFrameExpecting = "struct Frame";

// All seven keys but `code` are required; the array form has exactly seven
// elements (code may be null, never left out).
Report read_report(const strict_json::Value& value);

// `kind` and `message` are required; a missing `code` is none, missing
// `frames` is an empty list (null frames fail). `source`, `atMs` and `count`
// are ignored like any unknown key: a page sets none of them. The array form
// has three or four elements: kind, code, message and optionally frames.
FromPage read_from_page(const strict_json::Value& value);

// error-report.json: exactly one JSON value, with only space, tab, line feed
// or carriage return around it. The failure names the place in the text.
std::variant<Report, std::string> report_from_text(std::string_view text);

// A page's "report" as the dispatch parsed it: the record, or the reason.
std::variant<FromPage, std::string> from_page_from_json(const nlohmann::json& json);

// The dispatcher's finer check of report_error's "report" (an ArgCheck):
// nothing when it reads, else the reader's message.
std::optional<std::string> check_from_page_arg(const strict_json::Value& value);

}  // namespace corvanth
