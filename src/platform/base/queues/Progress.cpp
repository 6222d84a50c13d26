#include "platform/base/queues/Progress.h"

#include "platform/base/Format.h"

#include <algorithm>

namespace portavo {
namespace {

/// A change climbs through its ancestors, so all trees share one lock.
std::mutex treeMutex;

} // namespace

std::shared_ptr<Progress> Progress::create(std::int64_t totalUnitCount) {
    std::shared_ptr<Progress> progress(new Progress);
    progress->m_total = totalUnitCount;
    return progress;
}

std::int64_t Progress::totalUnitCount() const {
    std::lock_guard lock(treeMutex);
    return m_total;
}

void Progress::setTotalUnitCount(std::int64_t count) {
    change([&] { m_total = count; });
}

std::int64_t Progress::completedUnitCount() const {
    std::lock_guard lock(treeMutex);
    return m_completed;
}

void Progress::setCompletedUnitCount(std::int64_t count) {
    change([&] { m_completed = count; });
}

void Progress::addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnitCount) {
    std::shared_ptr<Progress> formerParent;
    change([&] {
        formerParent = child->m_parent.lock();
        child->detachFromParent();
        child->m_parent = weak_from_this();
        m_children.push_back({child, pendingUnitCount});
    });
    // The former parent no longer counts the child's share.
    if (formerParent && formerParent.get() != this)
        formerParent->change([] {});
}

void Progress::removeChildren() {
    change([&] {
        for (const Child& child : std::exchange(m_children, {}))
            child.progress->m_parent.reset();
    });
}

double Progress::fractionCompleted() const {
    std::lock_guard lock(treeMutex);
    return m_fraction;
}

bool Progress::isFinished() const {
    std::lock_guard lock(treeMutex);
    return hasFinished();
}

Observation Progress::observeFraction(std::function<void(const double&)> observer) const {
    return m_fractionChanged.observe(std::move(observer));
}

std::string Progress::description() const {
    std::lock_guard lock(treeMutex);
    return fmt::format("Fraction completed: {:.4f} / Completed: {} of {}", m_fraction, m_completed,
                       m_total);
}

void Progress::change(const std::function<void()>& edit) {
    std::vector<std::pair<std::shared_ptr<Progress>, double>> moved;
    {
        std::lock_guard lock(treeMutex);
        edit();
        for (auto node = shared_from_this(); node; node = node->m_parent.lock()) {
            node->absorbFinishedChildren();
            const double fraction = node->computeFraction();
            if (std::exchange(node->m_fraction, fraction) != fraction)
                moved.emplace_back(node, fraction);
        }
    }
    for (const auto& [node, fraction] : moved)
        node->m_fractionChanged.announce(fraction);
}

void Progress::absorbFinishedChildren() {
    std::erase_if(m_children, [&](const Child& child) {
        if (!child.progress->hasFinished())
            return false;
        m_completed += child.pendingUnitCount;
        child.progress->m_parent.reset();
        return true;
    });
}

double Progress::computeFraction() const {
    if (m_total <= 0)
        return 0;
    auto units = static_cast<double>(m_completed);
    for (const Child& child : m_children)
        units += child.progress->m_fraction * static_cast<double>(child.pendingUnitCount);
    return std::clamp(units / static_cast<double>(m_total), 0.0, 1.0);
}

void Progress::detachFromParent() {
    if (const auto parent = m_parent.lock())
        std::erase_if(parent->m_children,
                      [&](const Child& child) { return child.progress.get() == this; });
}

} // namespace portavo
