/*
 * Turns a sample PC's folder and the options into the command line of portavo-pcagent, and leaves
 * starting, linking and ending it to NamespacedProgram.
 */
#include "support/PCAgent.h"

namespace portavo::test {
namespace {

std::vector<std::string> argumentsOf(const HostPath& pc, const PCAgent::Options& options) {
    std::vector<std::string> arguments{"--pc",       pc.bytes,   "--name",
                                       options.name, "--secret", std::string(options.secret)};
    // The extra options come last, after the folder, name and secret.
    arguments.insert(arguments.end(), options.extra.begin(), options.extra.end());
    return arguments;
}

} // namespace

PCAgent::PCAgent(const HostPath& pc, Options options)
    : NamespacedProgram("portavo-pcagent", argumentsOf(pc, options), options.link, options.subnet) {
}

PCAgent::~PCAgent() = default;

} // namespace portavo::test
