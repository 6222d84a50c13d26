// What the assistant keeps for its process, given back after each test, as support/main.cpp does
// for the library's own.

#include "assistant/PVWelcomeController.h"

#include <gtest/gtest.h>

namespace portavo::test {
namespace {

/// Each test starts a daemon of its own, which the primary progress client of an earlier test's
/// never reaches.
class AssistantRestorer final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        PVWelcomeController::forgetPrimaryProgressClientForTesting();
    }
};

[[maybe_unused]] const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new AssistantRestorer);
    return true;
}();

} // namespace
} // namespace portavo::test
