#include "os/x11/xsettings.h"

#include <X11/Xlib.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace corvanth::os::x11 {

namespace {

constexpr long kMaxSettingsBytes = 64 * 1024;
constexpr int kMaxScale = 64;

// Reads the data front to back; every read checks what is left first.
class Reader {
 public:
  Reader(std::string_view data, bool big_endian) : data_(data), big_endian_(big_endian) {}

  bool skip(std::size_t count) {
    if (count > data_.size() - at_) return false;
    at_ += count;
    return true;
  }
  std::optional<std::uint32_t> u32() { return number(4); }
  std::optional<std::uint32_t> u16() { return number(2); }
  std::optional<std::string_view> bytes(std::size_t count) {
    if (count > data_.size() - at_) return std::nullopt;
    std::string_view out = data_.substr(at_, count);
    at_ += count;
    return out;
  }

 private:
  std::optional<std::uint32_t> number(std::size_t size) {
    if (size > data_.size() - at_) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<unsigned char>(data_[at_ + (big_endian_ ? i : size - 1 - i)]);
      value = (value << 8) | byte;
    }
    at_ += size;
    return value;
  }

  std::string_view data_;
  std::size_t at_ = 0;
  bool big_endian_;
};

std::size_t padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

}  // namespace

std::optional<std::int32_t> xsettings_integer(std::string_view data, std::string_view name) {
  if (data.empty()) return std::nullopt;
  const char order = data[0];
  if (order != 0 && order != 1) return std::nullopt;  // LSBFirst or MSBFirst
  Reader reader(data, order == 1);
  if (!reader.skip(4) || !reader.u32()) return std::nullopt;  // byte order, padding, serial
  const auto count = reader.u32();
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto type = reader.bytes(2);  // the type and one unused byte
    const auto name_length = reader.u16();
    if (!type || !name_length) return std::nullopt;
    const auto this_name = reader.bytes(*name_length);
    if (!this_name || !reader.skip(padded(*name_length) - *name_length) || !reader.u32()) return std::nullopt;
    switch (static_cast<unsigned char>((*type)[0])) {
      case 0: {  // integer
        const auto value = reader.u32();
        if (!value) return std::nullopt;
        if (*this_name == name) return static_cast<std::int32_t>(*value);
        break;
      }
      case 1: {  // string
        const auto length = reader.u32();
        if (!length || !reader.skip(padded(*length))) return std::nullopt;
        break;
      }
      case 2:  // colour: four 16-bit values
        if (!reader.skip(8)) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string xsettings_selection(Display* display) { return "_XSETTINGS_S" + std::to_string(DefaultScreen(display)); }

std::optional<std::string> read_xsettings(Display* display) {
  const ::Window manager = XGetSelectionOwner(display, XInternAtom(display, xsettings_selection(display).c_str(), False));
  return read_xsettings_of(display, manager);
}

std::optional<std::string> read_xsettings_of(Display* display, unsigned long manager) {
  if (manager == None) return std::nullopt;
  const Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  if (XGetWindowProperty(display, manager, settings, 0, kMaxSettingsBytes / 4, False, settings, &type, &format,
                         &count, &after, &data) == Success &&
      data && type == settings && format == 8) {
    out.emplace(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return out;
}

namespace {

// GDK_SCALE when it holds a whole number from 1 to the limit.
std::optional<int> gdk_scale() {
  if (const char* forced = std::getenv("GDK_SCALE")) {
    int value = 0;
    const char* end = forced + std::strlen(forced);
    const auto [stop, error] = std::from_chars(forced, end, value);
    if (error == std::errc() && stop == end && value >= 1 && value <= kMaxScale) return value;
  }
  return std::nullopt;
}

int scale_setting(std::string_view data) {
  const auto value = xsettings_integer(data, "Gdk/WindowScalingFactor");
  return value && *value >= 1 && *value <= kMaxScale ? *value : 1;
}

}  // namespace

int gtk_window_scale(Display* display) {
  if (gdk_scale()) return *gdk_scale();
  if (display) {
    if (const auto data = read_xsettings(display)) return scale_setting(*data);
  }
  return 1;
}

int gtk_window_scale_of(Display* display, unsigned long manager) {
  if (gdk_scale()) return *gdk_scale();
  if (display) {
    if (const auto data = read_xsettings_of(display, manager)) return scale_setting(*data);
  }
  return 1;
}

}  // namespace corvanth::os::x11
