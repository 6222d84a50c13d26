#include "platform/base/Format.h"
#include "rig/sample/Computers.h"
#include "rig/sample/PC.h"

using namespace portavo;

namespace {

constexpr std::string_view usage = R"(Usage: portavo-sample old|new|pc DIR

Makes a sample computer in DIR, which must be empty or missing, and prints its passwords.
It needs root, to give the files their owners.

  old   a used computer with two accounts, applications, settings and other files
  new   a fresh computer with one administrator
  pc    a Windows PC's disks for portavo-pcagent to serve: two users, one with an accented
        name, a second disk, and a custom path in each home; it prints the managed custom path
)";

void describe(const sample::Computer& computer, const HostPath& folder) {
    fmt::print("Made \"{}\" in {}\n", computer.name, folder);
    for (const sample::Account& account : computer.accounts)
        fmt::print("  {} ({}, {}) password: {}\n", account.shortName, account.uid,
                   account.isAdministrator ? "administrator" : "standard", account.password);
}

void describe(const sample::PC& pc, const HostPath& folder) {
    fmt::print("Made \"{}\" in {}\n", pc.name, folder);
    for (const sample::PCUser& user : pc.users)
        fmt::print("  {} ({}, {})\n", user.shortName, user.longName,
                   user.isAdministrator ? "administrator" : "standard");
    fmt::print("  second disk: {}\n", pc.otherDisk);
    fmt::print("  managed custom path: {} -> {}\n",
               pc.customPath.at("SourcePath").asString().value_or(""),
               pc.customPath.at("TargetPath").asString().value_or(""));
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments == std::vector<std::string>{"--help"}) {
        fmt::print("{}", usage);
        return 0;
    }
    if (arguments.size() != 2 ||
        (arguments[0] != "old" && arguments[0] != "new" && arguments[0] != "pc")) {
        fmt::print(stderr, "{}", usage);
        return 2;
    }

    const HostPath folder(arguments[1]);
    if (arguments[0] == "pc") {
        const auto pc = sample::makePC(folder);
        if (!pc) {
            fmt::print(stderr, "portavo-sample: {}\n", pc.error().message());
            return 1;
        }
        describe(*pc, folder);
        return 0;
    }
    const auto computer =
        arguments[0] == "old" ? sample::makeOldComputer(folder) : sample::makeNewComputer(folder);
    if (!computer) {
        fmt::print(stderr, "portavo-sample: {}\n", computer.error().message());
        return 1;
    }
    describe(*computer, folder);
    return 0;
}
