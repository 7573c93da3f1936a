// A status line announced with announce(), as a screen reader hears it: a notification that starts
// showing, named by its text, the event that Orca speaks.
#include "support/screen_reader.h"

#include <gtest/gtest.h>

namespace kalderis {
namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "announcement-on-the-bus";

using Announcement = test::ScreenReaderTest;

bool notificationShown(const test::AccessibilityEvent& event) {
    return event.role == "notification" && event.detail1 == 1;
}

// The first text shows a hidden line, the second changes a line already shown.
TEST_F(Announcement, TheReaderHearsEachTextOfTheLine) {
    test::Program program(KALDERIS_ANNOUNCEMENT_PROGRAM, {}, accessibleEnvironment(),
                          test::kErrorsShown);
    ASSERT_TRUE(reader->waitForApplication(kName));
    ASSERT_TRUE(focusWindow(kName));

    for (const std::string text : {"无法连接打印机。", "已连接打印机。"}) {
        SCOPED_TRACE(text);
        reader->clearEvents();
        ASSERT_TRUE(press("Return"));
        const auto heard = reader->waitForEvent("object:state-changed:showing", notificationShown);
        ASSERT_TRUE(heard) << "no notification started showing";
        EXPECT_EQ(heard->name, text);
        EXPECT_FALSE(reader->waitForEvent("object:state-changed:showing", notificationShown, 300ms))
            << "announced twice";
    }
}

} // namespace
} // namespace kalderis
