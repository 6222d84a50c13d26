/*
 * Gives tests files made in one call, waits that poll up to a scaled limit, undo actions kept in
 * one list for the process, and a capture of log lines.
 */
#include "support/Testing.h"

#include "platform/files/File.h"

#include <thread>
#include <vector>

namespace portavo::test {

void putFile(const Path& file, std::string_view contents, unsigned mode, files::Owner owner) {
    must(files::createFolders(file.parent()));
    must(files::removeIfPresent(file));
    must(must(files::File::create(file)).write(contents));
    // The owner comes before the mode, since a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    must(files::setOwner(file, owner));
    must(files::setMode(file, mode));
}

std::string contentsOf(const Path& file) {
    return files::read(file).value_or("<missing>");
}

Seconds scaled(Seconds limit) {
    return limit * PORTAVO_TEST_TIME_SCALE;
}

bool eventually(const std::function<bool()>& condition, Seconds limit) {
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    // The condition is asked before the clock, so it is asked at least once, even with a limit of
    // zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

namespace {

Guarded<std::vector<std::function<void()>>>& testEndActions() {
    static Guarded<std::vector<std::function<void()>>> actions;
    return actions;
}

} // namespace

void atTestEnd(std::function<void()> undo) {
    testEndActions().with([&](auto& actions) { actions.push_back(std::move(undo)); });
}

void runTestEndActions() {
    // The list is taken out whole, so an action may itself call atTestEnd(); what it adds waits
    // for the next run.
    auto actions = testEndActions().exchange({});
    for (auto action = actions.rbegin(); action != actions.rend(); ++action)
        (*action)();
}

LogCapture::LogCapture()
    : m_text(std::make_shared<Guarded<std::string>>()),
      m_observation(Log::observe([text = m_text](LogLevel, const std::string& line) {
          // The observer holds its own share of the text.
          text->with([&](std::string& all) { all += line + '\n'; });
      })) {}

} // namespace portavo::test
