/*
 * Keeps the computer's boot time in a property list and makes each renewal later than the stored
 * time. Both public functions hold one lock over reading and writing, so that threads cannot store
 * times based on the same predecessor.
 */
#include "platform/system/root/BootTime.h"

#include "platform/base/values/PropertyList.h"
#include "platform/system/root/SystemRoot.h"

#include <cerrno>
#include <mutex>

namespace portavo {
namespace {

constexpr std::int64_t microsecondsPerSecond = 1'000'000;

std::mutex storeMutex;

Path bootTimeFile() {
    return platformStatePath("BootTime.plist");
}

Result<BootTime> load() {
    Value stored = TRY(plist::read(bootTimeFile()));
    return BootTime{stored["Seconds"].asInteger().value_or(0),
                    static_cast<std::int32_t>(stored["Microseconds"].asInteger().value_or(0))};
}

Result<BootTime> storeLaterThan(BootTime previous) {
    auto now = static_cast<std::int64_t>(Date::now().secondsSince1970 * microsecondsPerSecond);
    BootTime time{now / microsecondsPerSecond,
                  static_cast<std::int32_t>(now % microsecondsPerSecond)};
    // Not a whole second on, which is what a request records to feign a restart.
    if (time <= previous)
        time = {previous.seconds + 2, 0};
    TRY(plist::write(bootTimeFile(),
                     Dictionary{{"Seconds", time.seconds}, {"Microseconds", time.microseconds}}));
    return time;
}

} // namespace

BootTime BootTime::current() {
    std::lock_guard lock(storeMutex);
    auto time = load();
    // Only a missing file counts as a first start. After any other error nothing is written over,
    // and the caller gets zero.
    if (!time && time.error().isPosix(ENOENT))
        time = storeLaterThan({});
    return time.value_or(BootTime{});
}

Result<BootTime> BootTime::renew() {
    std::lock_guard lock(storeMutex);
    return storeLaterThan(load().value_or(BootTime{}));
}

} // namespace portavo
