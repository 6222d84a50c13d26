#pragma once

#include "platform/base/queues/Observable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace portavo {

/// A node in a tree of progress. It counts units of its own and lends others to its children,
/// each of which fills its share as its own fraction grows. Thread-safe.
class Progress : public std::enable_shared_from_this<Progress> {
public:
    static std::shared_ptr<Progress> create(std::int64_t totalUnitCount = 0);

    std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t count);
    /// Includes the units of the children that have finished.
    std::int64_t completedUnitCount() const;
    void setCompletedUnitCount(std::int64_t count);

    /// A child leaves its former parent. Once it finishes, its units pass into the completed
    /// count and it is let go.
    void addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnitCount);
    void removeChildren();

    /// From 0 to 1; 0 while there is no total.
    double fractionCompleted() const;
    bool isFinished() const;

    /// Called, on the changing thread, whenever the fraction has changed.
    Observation observeFraction(std::function<void(const double&)> observer) const;

    std::string description() const;

private:
    struct Child {
        std::shared_ptr<Progress> progress;
        std::int64_t pendingUnitCount;
    };

    Progress() = default;
    void change(const std::function<void()>& edit);
    bool hasFinished() const { return m_total > 0 && m_completed >= m_total; }
    void absorbFinishedChildren();
    double computeFraction() const;
    void detachFromParent();

    std::int64_t m_total = 0;
    std::int64_t m_completed = 0;
    double m_fraction = 0;
    std::weak_ptr<Progress> m_parent;
    std::vector<Child> m_children;
    Signal<double> m_fractionChanged;
};

} // namespace portavo
