#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/queues/Clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// A named piece of work for the migration report, timed from its creation until finish(). One
/// with children takes its state and its length from them. Thread-safe.
class PVMigrationActivity {
public:
    static constexpr Seconds noEstimate{-1.0};

    explicit PVMigrationActivity(std::string name = {}, std::optional<std::string> detail = {});

    void start();
    void finish();
    void addChildActivity(std::shared_ptr<PVMigrationActivity> child);

    bool hasStarted() const;
    bool hasFinished() const;
    /// 0 for work that has not finished.
    Seconds activityLength() const;
    std::string description() const;

    std::string name() const;
    void setName(std::string name);
    std::optional<std::string> detail() const;
    void setDetail(std::optional<std::string> detail);
    /// The bytes it moved; 0 if not known.
    std::uint64_t size() const;
    void setSize(std::uint64_t size);
    Seconds estimatedDuration() const;
    void setEstimatedDuration(Seconds estimate);
    std::optional<Date> startDate() const;
    void setStartDate(std::optional<Date> date);
    std::optional<Date> endDate() const;
    void setEndDate(std::optional<Date> date);
    std::vector<std::shared_ptr<PVMigrationActivity>> childActivities() const;

private:
    struct Fields {
        std::string name;
        std::optional<std::string> detail;
        std::uint64_t size = 0;
        Seconds estimatedDuration = noEstimate;
        std::optional<Date> startDate;
        std::optional<Date> endDate;
        std::vector<std::shared_ptr<PVMigrationActivity>> children;
    };

    Guarded<Fields> m_fields;
};

} // namespace portavo
