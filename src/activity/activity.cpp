/*
 * Turns process names into names people know and builds the entries of the activity feed.
 * familiar_app_name looks a lowercased name up in two tables and falls back to the name as given;
 * app_names maps whole lists through it, and shown_app_name adds capitals for the feed.
 * emit_activity sends a finished entry to the settings window, while the app_names command offers
 * the list lookup through the dispatcher. Nothing is kept between calls.
 */
#include "activity/activity.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.h"
#include "shell/shell.h"
#include "support/text.h"

namespace corvanth {

namespace {

// Keys must be lowercase, since the lookup lowers only the name it is given. The array size is
// spelled out and has to grow with a new row.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kFamiliarNames{{
    {"winword", "Word"},         {"outlook", "Outlook"},        {"olk", "Outlook"},
    {"excel", "Excel"},          {"powerpnt", "PowerPoint"},    {"onenote", "OneNote"},
    {"ms-teams", "Teams"},       {"teams", "Teams"},            {"msedge", "Edge"},
    {"chrome", "Chrome"},        {"brave", "Brave"},            {"firefox", "Firefox"},
    {"code", "VS Code"},         {"notepad", "Notepad"},        {"explorer", "File Explorer"},
    {"acrobat", "Acrobat"},      {"acrord32", "Acrobat Reader"}, {"soffice", "LibreOffice"},
    {"soffice.bin", "LibreOffice"}, {"swriter", "LibreOffice"}, {"slack", "Slack"},
    {"discord", "Discord"},      {"notion", "Notion"},          {"telegram", "Telegram"},
    {"whatsapp", "WhatsApp"},    {"whatsapp.root", "WhatsApp"}, {"zoom", "Zoom"},
}};

// The same programs under the names Linux distributions give their processes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kDistributionNames{{
    {"firefox-esr", "Firefox"},          {"firefox-bin", "Firefox"},
    {"chromium", "Chromium"},            {"chromium-browser", "Chromium"},
    {"google-chrome", "Chrome"},         {"google-chrome-stable", "Chrome"},
    {"google-chrome-beta", "Chrome"},    {"brave-browser", "Brave"},
    {"microsoft-edge", "Edge"},          {"microsoft-edge-stable", "Edge"},
    {"code-oss", "VS Code"},             {"codium", "VSCodium"},
    {"libreoffice", "LibreOffice"},      {"oosplash", "LibreOffice"},
    {"teams-for-linux", "Teams"},        {"telegram-desktop", "Telegram"},
    {"thunderbird", "Thunderbird"},      {"thunderbird-esr", "Thunderbird"},
    {"zoom.real", "Zoom"},               {"slack-desktop", "Slack"},
    {"discord-canary", "Discord"},
}};

}  // namespace

// The whole name must match: "Chrome" finds "chrome", but "chrome.exe" finds nothing and comes
// back unchanged, in its own case. The first table is searched first and would win over a key
// repeated in the second.
std::string familiar_app_name(std::string_view program) {
  std::string lower = to_lower(program);
  for (const auto& [name, familiar] : kFamiliarNames)
    if (name == lower) return std::string(familiar);
  for (const auto& [name, familiar] : kDistributionNames)
    if (name == lower) return std::string(familiar);
  return std::string(program);
}

std::string shown_app_name(std::string_view program) {
  std::string name = familiar_app_name(program);
  bool word_start = true;
  for (char& c : name) {
    if (word_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Only a space starts a new word: "text-editor beta" becomes "Text-editor Beta". Just the
    // bytes a to z are changed, so UTF-8 letters stay whole.
    word_start = c == ' ';
  }
  return name;
}

// One name for each program, in the same order and with duplicates kept, so a caller can pair them
// by position: "chrome", "google-chrome" gives "Chrome" twice. Unknown names are not capitalised
// here.
std::vector<std::string> app_names(const std::vector<std::string>& programs) {
  std::vector<std::string> names;
  names.reserve(programs.size());
  for (const std::string& program : programs) names.push_back(familiar_app_name(program));
  return names;
}

std::string activity_entry_json(bool shown, std::string_view program, std::string_view message) {
  // The program itself is never named in its own feed.
  bool is_self = to_lower(program).find("corvanth") != std::string::npos;
  nlohmann::ordered_json entry;
  entry["shown"] = shown;
  // For the program itself, found by a match anywhere in the name and in any case, `app` is an
  // empty string; the key stays and the message is still sent.
  entry["app"] = shown_app_name(is_self ? std::string_view{} : program);
  entry["message"] = std::string(message);
  // Process names need not be valid UTF-8; the replace handler writes U+FFFD for bad bytes where
  // dump would otherwise throw.
  return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_activity(Shell& shell, bool shown, std::string_view program, std::string_view message) {
  shell.emit_to("settings", "activity", activity_entry_json(shown, program, message));
}

void install_activity_commands(Dispatcher& dispatcher) {
  dispatcher.set_body("app_names", [](const Call& call) {
    // `programs` must be an array of strings; the conversion throws on any other shape.
    return Answer::ok(app_names(call.arg("programs").get<std::vector<std::string>>()));
  });
}

}  // namespace corvanth
