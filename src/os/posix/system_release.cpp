// The Linux system's names: PRETTY_NAME from os-release (/etc/os-release,
// else /usr/lib/os-release, as the file's own rules say) and uname's release.
#include <sys/utsname.h>

#include <fstream>

#include "os/os_release.h"
#include "os/system.h"

namespace corvanth::os {

namespace {

std::optional<std::string> read_start(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMostOsReleaseBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

std::optional<SystemRelease> system_release() {
  struct utsname names {};
  if (::uname(&names) != 0) return std::nullopt;
  SystemRelease release;
  release.kernel = names.release;
  if (release.kernel.empty()) return std::nullopt;
  auto text = read_start("/etc/os-release");
  if (!text) text = read_start("/usr/lib/os-release");
  release.distribution = text ? os_release_value(*text, "PRETTY_NAME").value_or("") : "";
  if (release.distribution.empty()) release.distribution = "Linux";
  return release;
}

}  // namespace corvanth::os
