#pragma once

#include "support/NamespacedProgram.h"

#include <string>
#include <string_view>
#include <vector>

namespace portavo::test {

/// portavo-pcagent serving the sample PC in `pc` from a network namespace of its own, joined to
/// the test's by a veth pair that can be cut.
class PCAgent : public NamespacedProgram {
public:
    struct Options {
        std::string_view secret;
        /// Apart from those of other tests that run at once.
        std::string link;
        std::string subnet;
        std::string name = "Anna's PC";
        /// More of the agent's options.
        std::vector<std::string> extra = {};
    };

    PCAgent(const HostPath& pc, Options options);
    // Out of line: mold 1.10 aborts on the inline copies that two tests of one program make.
    ~PCAgent();
};

} // namespace portavo::test
