#include "platform/directory/Node.h"
#include "platform/system/processes/Process.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using namespace test;
using namespace directory;

TEST(Credrule, ChangesThisComputersAccountOrSaysThatItCouldNot) {
    const SampleComputers computers;
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"-u", "nora", "-setpolicy", "newPasswordRequired=0"}, 0},
        {{"-u", "nora", "-setpolicy", "newPasswordRequired=1"}, 0},
        {{"-u", "anna", "-setpolicy", "newPasswordRequired=1"}, 1},
        {{"-u", "../groups/admin", "-setpolicy", "newPasswordRequired=1"}, 1},
        {{"-u", "nora", "-setpolicy", "nonsense"}, 1},
        {{"-u", "nora", "-setpolicy"}, 2},
    };
    for (const auto& [arguments, status] : cases) {
        const auto exit = must(Process::run(must(Process::tool("/usr/bin/credrule", arguments))));
        EXPECT_EQ(exit.status, status) << ::testing::PrintToString(arguments);
    }

    const Record nora = must(must(Node::openDefault())->record(type::users, "nora"));
    EXPECT_EQ(must(nora.values(attribute::passwordPolicy)), Array{newPasswordRequiredPolicy});
}

} // namespace
} // namespace portavo
