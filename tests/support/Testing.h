#pragma once

#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/values/Value.h"
#include "platform/files/Files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Tests run inside private mount and network namespaces, on a worker thread while the main thread
// runs the main queue. CTest gives each test a process of its own, but a test program run whole
// runs them one after another in one: a test leaves the daemon's singletons as it found them.

namespace portavo {

template <Describable T>
void PrintTo(const T& object, std::ostream* stream) {
    *stream << object.description();
}

namespace test {

template <typename T>
::testing::AssertionResult succeeded(const Result<T>& result) {
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.error().description();
}

/// The value of a result that a test's set-up counts on. An error ends the test.
template <typename T>
T must(Result<T> result) {
    if (!result)
        throw std::runtime_error(result.error().description());
    return *std::move(result);
}

/// Writes a file quickly, making its folders on the way.
void putFile(const Path& file, std::string_view contents = "contents", unsigned mode = 0644,
             files::Owner owner = {});
/// "<missing>" if the file cannot be read.
std::string contentsOf(const Path& file);

/// A time limit as this build's tests are to wait: longer under a sanitizer, by the factor that
/// PORTAVO_TEST_TIME_SCALE sets for the whole build.
Seconds scaled(Seconds limit);

/// Asks until the condition holds; false after `limit` of real time, scaled().
bool eventually(const std::function<bool()>& condition, Seconds limit = 20s);

/// Runs `undo` when the running test has ended, after its fixture: for what a test changes in the
/// process, which the next test of a program run whole would find.
void atTestEnd(std::function<void()> undo);
/// The test's undoing, latest first. Only the test program's main calls it.
void runTestEndActions();

/// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture();
    std::string text() const { return m_text->get(); }
    bool contains(std::string_view piece) const { return text().contains(piece); }

private:
    std::shared_ptr<Guarded<std::string>> m_text;
    Observation m_observation;
};

} // namespace test
} // namespace portavo

#define ASSERT_OK(...) ASSERT_TRUE(::portavo::test::succeeded(__VA_ARGS__))
#define EXPECT_OK(...) EXPECT_TRUE(::portavo::test::succeeded(__VA_ARGS__))
