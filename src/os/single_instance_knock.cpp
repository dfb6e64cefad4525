#include "os/single_instance_knock.h"

namespace corvanth::os {

std::string knock_text(std::string_view working_folder) {
  std::string text(kKnockHeader);
  text += working_folder;
  text += '\n';
  return text;
}

std::optional<std::string> folder_of(std::string_view knock) {
  const std::string_view header = kKnockHeader;
  if (knock.size() < header.size() + 1 || knock.substr(0, header.size()) != header || knock.back() != '\n')
    return std::nullopt;
  std::string_view folder = knock.substr(header.size(), knock.size() - header.size() - 1);
  if (folder.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(folder);
}

}  // namespace corvanth::os
