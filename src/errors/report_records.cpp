/*
 * Gives each ReportKind its two spellings and finds a kind by the wire one. The search compares
 * with wire_name itself, so both directions agree, but a new kind must also join kReportKinds to
 * be found.
 */
#include "errors/report_records.h"

namespace corvanth {

std::string_view wire_name(ReportKind kind) {
  switch (kind) {
    case ReportKind::Panic: return "panic";
    case ReportKind::JsError: return "js_error";
    case ReportKind::JsRejection: return "js_rejection";
    case ReportKind::WebviewFailed: return "webview_failed";
    case ReportKind::Caught: return "caught";
  }
  // Reached only by a value outside the enumerators, which a cast can make.
  return "caught";
}

std::string_view variant_name(ReportKind kind) {
  switch (kind) {
    case ReportKind::Panic: return "Panic";
    case ReportKind::JsError: return "JsError";
    case ReportKind::JsRejection: return "JsRejection";
    case ReportKind::WebviewFailed: return "WebviewFailed";
    case ReportKind::Caught: return "Caught";
  }
  return "Caught";
}

std::optional<ReportKind> report_kind_named(std::string_view wire) {
  for (ReportKind kind : kReportKinds)
    if (wire_name(kind) == wire) return kind;
  return std::nullopt;
}

}  // namespace corvanth
