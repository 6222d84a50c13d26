#include "engine/report/PVMigrationActivity.h"

#include "platform/base/Format.h"

#include <algorithm>

namespace portavo {
namespace {

constexpr double bytesPerMegabyte = 1048576;

} // namespace

PVMigrationActivity::PVMigrationActivity(std::string name, std::optional<std::string> detail)
    : m_fields({.name = std::move(name), .detail = std::move(detail), .startDate = Date::now()}) {}

void PVMigrationActivity::start() {
    setStartDate(Date::now());
}

void PVMigrationActivity::finish() {
    setEndDate(Date::now());
}

void PVMigrationActivity::addChildActivity(std::shared_ptr<PVMigrationActivity> child) {
    m_fields.with([&](Fields& fields) { fields.children.push_back(std::move(child)); });
}

bool PVMigrationActivity::hasStarted() const {
    const Fields fields = m_fields.get();
    if (fields.children.empty())
        return fields.startDate.has_value();
    return std::ranges::all_of(fields.children, &PVMigrationActivity::hasStarted);
}

bool PVMigrationActivity::hasFinished() const {
    const Fields fields = m_fields.get();
    if (fields.children.empty())
        return fields.startDate && fields.endDate;
    return std::ranges::all_of(fields.children, &PVMigrationActivity::hasFinished);
}

Seconds PVMigrationActivity::activityLength() const {
    const Fields fields = m_fields.get();
    if (fields.children.empty())
        return fields.startDate && fields.endDate ? *fields.endDate - *fields.startDate : 0s;

    Seconds total{};
    for (const auto& child : fields.children)
        total += child->activityLength();
    return total;
}

std::string PVMigrationActivity::description() const {
    const Fields fields = m_fields.get();
    const bool isFinished = hasFinished();
    const double length = activityLength().count();
    const double estimate = fields.estimatedDuration.count();
    const double megabytes = static_cast<double>(fields.size) / bytesPerMegabyte;

    std::string text = fields.name;
    if (fields.detail)
        text += fmt::format(" - {}", *fields.detail);
    if (fields.size != 0)
        text += fmt::format(" - {:.2f} MB", megabytes);

    if (!fields.children.empty()) {
        for (const auto& child : fields.children)
            text += fmt::format("\n\t - {}", child->description());
        text += fmt::format("\nTotal Time: {:.2f}s", length);
        if (estimate >= 0)
            text += fmt::format(" Initial Estimate: {:.2f}s", estimate);
    } else if (isFinished) {
        text += fmt::format(": {:.2f}s", length);
        if (estimate >= 0)
            text += fmt::format(" (Initial Estimate: {:.2f}s)", estimate);
    } else {
        text += ": Incomplete";
    }

    if (isFinished && fields.size != 0 && length != 0)
        text += fmt::format(" ({:.2f} MB/s)", megabytes / length);
    return text;
}

std::string PVMigrationActivity::name() const {
    return m_fields.get().name;
}

void PVMigrationActivity::setName(std::string name) {
    m_fields.with([&](Fields& fields) { fields.name = std::move(name); });
}

std::optional<std::string> PVMigrationActivity::detail() const {
    return m_fields.get().detail;
}

void PVMigrationActivity::setDetail(std::optional<std::string> detail) {
    m_fields.with([&](Fields& fields) { fields.detail = std::move(detail); });
}

std::uint64_t PVMigrationActivity::size() const {
    return m_fields.get().size;
}

void PVMigrationActivity::setSize(std::uint64_t size) {
    m_fields.with([&](Fields& fields) { fields.size = size; });
}

Seconds PVMigrationActivity::estimatedDuration() const {
    return m_fields.get().estimatedDuration;
}

void PVMigrationActivity::setEstimatedDuration(Seconds estimate) {
    m_fields.with([&](Fields& fields) { fields.estimatedDuration = estimate; });
}

std::optional<Date> PVMigrationActivity::startDate() const {
    return m_fields.get().startDate;
}

void PVMigrationActivity::setStartDate(std::optional<Date> date) {
    m_fields.with([&](Fields& fields) { fields.startDate = date; });
}

std::optional<Date> PVMigrationActivity::endDate() const {
    return m_fields.get().endDate;
}

void PVMigrationActivity::setEndDate(std::optional<Date> date) {
    m_fields.with([&](Fields& fields) { fields.endDate = date; });
}

std::vector<std::shared_ptr<PVMigrationActivity>> PVMigrationActivity::childActivities() const {
    return m_fields.get().children;
}

} // namespace portavo
