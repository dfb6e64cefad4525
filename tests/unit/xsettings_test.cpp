// Reading an integer from XSETTINGS data, which another program writes: in
// either byte order, past settings of every type, and never past the end.
#include "os/x11/xsettings.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanth::os::x11 {
namespace {

// XSETTINGS data as a settings manager writes it.
class Settings {
 public:
  explicit Settings(bool big_endian) : big_(big_endian) {}
  Settings& integer(const std::string& name, std::int32_t value) {
    head(0, name);
    number(body_, 4, static_cast<std::uint32_t>(value));
    return *this;
  }
  Settings& text(const std::string& name, const std::string& value) {
    head(1, name);
    number(body_, 4, static_cast<std::uint32_t>(value.size()));
    body_ += value;
    pad(value.size());
    return *this;
  }
  Settings& colour(const std::string& name) {
    head(2, name);
    body_.append(8, '\x7f');
    return *this;
  }
  // Byte order, three unused bytes, the serial, the count, then the settings.
  std::string data() const {
    std::string out(1, static_cast<char>(big_ ? 1 : 0));
    out.append(3, '\0');
    number(out, 4, 7);
    number(out, 4, count_);
    return out + body_;
  }

 private:
  void head(char type, const std::string& name) {
    ++count_;
    body_ += type;
    body_ += '\0';
    number(body_, 2, static_cast<std::uint32_t>(name.size()));
    body_ += name;
    pad(name.size());
    number(body_, 4, 3);  // last-change serial
  }
  void number(std::string& out, int size, std::uint32_t value) const {
    for (int i = 0; i < size; ++i) {
      const int shift = 8 * (big_ ? size - 1 - i : i);
      out += static_cast<char>((value >> shift) & 0xff);
    }
  }
  void pad(std::size_t length) { body_.append((4 - length % 4) % 4, '\0'); }

  bool big_;
  std::string body_;
  std::uint32_t count_ = 0;
};

TEST(XSettings, FindsTheIntegerPastOtherSettingsInEitherByteOrder) {
  for (bool big : {false, true}) {
    const std::string data = Settings(big)
                                 .text("Net/ThemeName", "Adwaita-dark")
                                 .colour("Gtk/Colour")
                                 .integer("Xft/DPI", 98304)
                                 .integer("Gdk/WindowScalingFactor", 2)
                                 .data();
    EXPECT_EQ(xsettings_integer(data, "Gdk/WindowScalingFactor"), 2) << big;
    EXPECT_EQ(xsettings_integer(data, "Xft/DPI"), 98304) << big;
    EXPECT_EQ(xsettings_integer(data, "Net/ThemeName"), std::nullopt) << "a text, not an integer";
    EXPECT_EQ(xsettings_integer(data, "Gdk/Window"), std::nullopt) << "names match whole";
  }
}

TEST(XSettings, CutOrMalformedDataGivesNothing) {
  const std::string whole =
      Settings(false).text("Net/ThemeName", "Adwaita").integer("Gdk/WindowScalingFactor", 2).data();
  // Cut anywhere before the value's last byte: nothing, and no read past the
  // end (the unit lane runs with AddressSanitizer).
  for (std::size_t length = 0; length < whole.size(); ++length) {
    const std::string cut = whole.substr(0, length);
    EXPECT_EQ(xsettings_integer(std::string_view(cut), "Gdk/WindowScalingFactor"), std::nullopt) << length;
  }
  std::string bad_order = whole;
  bad_order[0] = 2;
  EXPECT_EQ(xsettings_integer(bad_order, "Gdk/WindowScalingFactor"), std::nullopt);
  // A string that claims to run past the end.
  std::string long_text = whole;
  long_text[36] = '\xff';
  long_text[37] = '\xff';
  EXPECT_EQ(xsettings_integer(long_text, "Gdk/WindowScalingFactor"), std::nullopt);
  // An unknown setting type stops the reading.
  std::string unknown_type = whole;
  unknown_type[12] = 9;
  EXPECT_EQ(xsettings_integer(unknown_type, "Gdk/WindowScalingFactor"), std::nullopt);
}

}  // namespace
}  // namespace corvanth::os::x11
