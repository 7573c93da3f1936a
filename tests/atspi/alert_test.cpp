// An alert of the Qt desktop as a screen reader meets it.
#include "support/screen_reader.h"

#include <gtest/gtest.h>

namespace kalderis {
namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "alert-on-the-bus";

using AlertOnTheBus = test::ScreenReaderTest;

TEST_F(AlertOnTheBus, AnAlertIsNamedByTheProductAndEscapeAnswersCancel) {
    test::Program program(KALDERIS_ALERT_PROGRAM, {}, accessibleEnvironment(), test::kErrorsShown);
    // The reader must know the program and its window must have the focus before objects are read
    // or a key is sent; otherwise Escape could go elsewhere.
    ASSERT_TRUE(reader->waitForApplication(kName));
    ASSERT_TRUE(focusWindow(kName));

    const std::vector<test::Accessible> objects = reader->window();
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects[0].role, "alert");
    EXPECT_EQ(objects[0].name, "KALDERIS R460");
    const auto focused = reader->focused();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->name, "取消");

    ASSERT_TRUE(press("Escape"));
    // The program subtracts firstButtonResponse from the answer, so 0 is 取消 and 1 would be 卸载.
    EXPECT_EQ(program.waitForExit(10s), 0) << "the first button, Cancel";
}

} // namespace
} // namespace kalderis
