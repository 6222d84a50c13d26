#include "platform/base/Format.h"
#include "rig/sample/Computers.h"

using namespace portavo;

namespace {

constexpr std::string_view usage = R"(Usage: portavo-sample old|new DIR

Makes a sample computer in DIR, which must be empty or missing, and prints its passwords.
It needs root, to give the files their owners.

  old   a used computer with two accounts, applications, settings and other files
  new   a fresh computer with one administrator
)";

void describe(const sample::Computer& computer, const HostPath& folder) {
    fmt::print("Made \"{}\" in {}\n", computer.name, folder);
    for (const sample::Account& account : computer.accounts)
        fmt::print("  {} ({}, {}) password: {}\n", account.shortName, account.uid,
                   account.isAdministrator ? "administrator" : "standard", account.password);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments == std::vector<std::string>{"--help"}) {
        fmt::print("{}", usage);
        return 0;
    }
    if (arguments.size() != 2 || (arguments[0] != "old" && arguments[0] != "new")) {
        fmt::print(stderr, "{}", usage);
        return 2;
    }

    const HostPath folder(arguments[1]);
    const auto computer =
        arguments[0] == "old" ? sample::makeOldComputer(folder) : sample::makeNewComputer(folder);
    if (!computer) {
        fmt::print(stderr, "portavo-sample: {}\n", computer.error().message());
        return 1;
    }
    describe(*computer, folder);
    return 0;
}
