// The accessibility switch: on while the program runs where the user left it
// off, back off at exit, and the user's own setting never changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_assistive_bus.h"

namespace corvanth::os {
namespace {

using namespace std::chrono_literals;

// Runs a MarkedAssistiveSwitch through turn_on and restore against a fake bus, then checks the
// bus's state, the changes it recorded and whether the marker file exists. The marker tells a
// switch left on by an earlier run from one the user turned on, so the tests vary what is on disk
// and on the bus before turn_on. Each test works in a temporary folder named after itself, removed
// before and after.
class AssistiveSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("corvanth-a11y-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    marker = folder / "corvanth" / "assistive-tech-on";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::shared_ptr<fake::FakeAssistiveBus> bus = std::make_shared<fake::FakeAssistiveBus>();
  // Members initialise in declaration order, so bus must stay above the switch that takes it.
  MarkedAssistiveSwitch the_switch{bus};
  std::filesystem::path folder;
  std::filesystem::path marker;
};

TEST_F(AssistiveSwitchTest, OffIsTurnedOnWithAMarkerAndBackOffAtExit) {
  the_switch.turn_on(marker);
  EXPECT_TRUE(bus->enabled);
  EXPECT_TRUE(std::filesystem::exists(marker));
  the_switch.restore(1s);
  EXPECT_FALSE(bus->enabled);
  EXPECT_FALSE(std::filesystem::exists(marker));
  the_switch.restore(1s);  // once only
  // A second restore that reached the bus would add another false here.
  EXPECT_EQ(bus->changes, (std::vector<bool>{true, false}));
}

TEST_F(AssistiveSwitchTest, TheUsersOwnSwitchIsLeftOn) {
  bus->enabled = true;
  the_switch.turn_on(marker);
  the_switch.restore(1s);
  EXPECT_TRUE(bus->enabled);
  // Not even a redundant "on" may be sent.
  EXPECT_TRUE(bus->changes.empty());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(AssistiveSwitchTest, ARunThatCrashedWithTheSwitchOnIsPutRightAtThisExit) {
  // Sets up what a crashed run leaves behind, a marker and an enabled bus. The folder must come
  // first, because ofstream creates no directories and fails silently.
  std::filesystem::create_directories(marker.parent_path());
  std::ofstream(marker) << "IsEnabled\n";
  bus->enabled = true;
  the_switch.turn_on(marker);
  the_switch.restore(1s);
  EXPECT_FALSE(bus->enabled);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(AssistiveSwitchTest, ABusThatDoesNotAnswerLeavesNoMarkerAndNoChange) {
  bus->answers = false;
  the_switch.turn_on(marker);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(bus->changes.empty());
}

TEST_F(AssistiveSwitchTest, ARefusedChangeLeavesNoMarker) {
  // The bus answers the question but refuses the change.
  class Refusing final : public AssistiveBus {
   public:
    // Answering "off" rather than nullopt separates this case from a silent bus.
    std::optional<bool> is_enabled(std::chrono::milliseconds) override { return false; }
    bool set_enabled(bool, std::chrono::milliseconds) override { return false; }
  };
  MarkedAssistiveSwitch refused(std::make_shared<Refusing>());
  refused.turn_on(marker);
  EXPECT_FALSE(std::filesystem::exists(marker));
  refused.restore(1s);
}

}  // namespace
}  // namespace corvanth::os
