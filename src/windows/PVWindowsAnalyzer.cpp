#include "windows/PVWindowsAnalyzer.h"

#include "sources/network/PVSystem_Daemon_Windows.h"

namespace portavo {

// TODO(windows): analyse the PC through its agent. Until then no analyzer is made, so none of the
// operations below can be reached.

std::shared_ptr<PVWindowsAnalyzer>
PVWindowsAnalyzer::create(const std::shared_ptr<PVSystem_Daemon>&,
                          const std::shared_ptr<PVSystem_Daemon>&) {
    return nullptr;
}

bool PVWindowsAnalyzer::hasCustomPaths() {
    return false;
}

std::shared_ptr<PVSystem_Daemon_Windows> PVWindowsAnalyzer::system() const {
    return nullptr;
}

std::shared_ptr<PVSystem_Daemon> PVWindowsAnalyzer::comparisonSystem() const {
    return nullptr;
}

void PVWindowsAnalyzer::addPreliminarySizeDelegate(
    std::shared_ptr<PVWindowsAnalyzerPreliminaryComponentSizeCallback>, std::int64_t) {}

void PVWindowsAnalyzer::removePreliminarySizeDelegate(
    const PVWindowsAnalyzerPreliminaryComponentSizeCallback*, std::int64_t) {}

void PVWindowsAnalyzer::addPreliminaryCustomPathsSizeDelegate(
    std::shared_ptr<PVWindowsAnalyzerPreliminaryCustomPathSizeCallback>) {}

void PVWindowsAnalyzer::removePreliminaryCustomPathsSizeDelegate(
    const PVWindowsAnalyzerPreliminaryCustomPathSizeCallback*) {}

void PVWindowsAnalyzer::sizeOfComponent(std::int64_t, std::function<void(std::uint64_t)>) {}

void PVWindowsAnalyzer::sizeOfCustomPathsType(PVWindowsCustomPathSizeType, std::shared_ptr<PVUser>,
                                              std::function<void(std::uint64_t)>) {}

std::shared_ptr<PVUser> PVWindowsAnalyzer::userWithSID(const std::string&) const {
    return nullptr;
}

} // namespace portavo
