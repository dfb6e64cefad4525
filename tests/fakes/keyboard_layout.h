#pragma once
// Keyboard layouts for tests: each layout is a language and what a few keys
// type with Ctrl and Alt held.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "os/keyboard_layout.h"

namespace corvanth::os::fake {

class FakeKeyboardLayouts final : public KeyboardLayouts {
 public:
  struct Layout {
    KeyboardLayout handle = 0;
    std::string language;
    // (virtual key, shift held) → what it types with Ctrl and Alt held.
    std::map<std::pair<std::uint32_t, bool>, std::string> typed;
  };

  explicit FakeKeyboardLayouts(std::vector<Layout> layouts) : layouts_(std::move(layouts)) {}

  std::vector<KeyboardLayout> installed() override {
    std::vector<KeyboardLayout> handles;
    for (const Layout& layout : layouts_) handles.push_back(layout.handle);
    return handles;
  }
  std::string typed_with_ctrl_alt(KeyboardLayout handle, std::uint32_t virtual_key, bool shift) override {
    const Layout* layout = find(handle);
    if (!layout) return {};
    auto it = layout->typed.find({virtual_key, shift});
    return it == layout->typed.end() ? std::string() : it->second;
  }
  std::string language(KeyboardLayout handle) override {
    const Layout* layout = find(handle);
    return layout ? layout->language : std::string();
  }

 private:
  const Layout* find(KeyboardLayout handle) const {
    for (const Layout& layout : layouts_)
      if (layout.handle == handle) return &layout;
    return nullptr;
  }
  std::vector<Layout> layouts_;
};

}  // namespace corvanth::os::fake
