#pragma once

#include <string_view>

namespace portavo {

/// Odds and ends that several steps share. Thread-safe.
class PVToolBox {
public:
    PVToolBox() = delete;

    /// To every process of this computer with that short name. Answers how many got it.
    static int sendSignalToAllProcesses(int signal, std::string_view processName);
};

} // namespace portavo
