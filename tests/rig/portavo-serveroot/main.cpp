// A computer that offers its system as a migration source, for the tests of the network source:
//
//     portavo-serveroot --root DIR --name NAME [--source PATH] [--answer right|reject]
//
// "This computer" is the system root in DIR; it serves PATH of it ("/" by default) under the
// service name NAME on every interface. When its person is asked to confirm a code it prints
// "trust" and answers as told (right by default); it prints "serving PORT" once it advertises.
// It runs until SIGTERM, which withdraws the advertisement.

#include "networking/PVHaulwaySSL.h"
#include "networking/PVHaulwayServer.h"
#include "platform/base/Format.h"
#include "platform/base/queues/Notifications.h"
#include "platform/files/Anchor.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <span>
#include <string_view>
#include <thread>

using namespace portavo;

int main(int count, char** arguments) {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    std::span<char*> given(arguments + 1, count - 1);
    std::optional<std::string> root;
    std::string name = "Served";
    std::string source = "/";
    std::string answer = "right";
    for (std::size_t index = 0; index + 1 < given.size(); index += 2) {
        const std::string_view option = given[index];
        if (option == "--root")
            root = given[index + 1];
        else if (option == "--name")
            name = given[index + 1];
        else if (option == "--source")
            source = given[index + 1];
        else if (option == "--answer")
            answer = given[index + 1];
    }
    if (!root) {
        fmt::print(stderr, "Usage: portavo-serveroot --root DIR --name NAME [--source PATH] "
                           "[--answer right|reject]\n");
        return 2;
    }
    auto anchor = files::Anchor::create("/", HostPath(*root));
    if (!anchor) {
        fmt::print(stderr, "portavo-serveroot: {}\n", anchor.error().description());
        return EXIT_FAILURE;
    }
    auto observation = notifications::observe("NMV3_TRUST", [&](const Dictionary& info) {
        const std::uint64_t code = lookUp(info, "Passcode").asUnsigned().value_or(0);
        fmt::print("trust\n");
        std::fflush(stdout);
        const std::uint64_t reply = answer == "right" ? code : PVHaulwaySSL::rejectedPasscode;
        std::thread([reply] { PVHaulwaySSL::userRespondedToPasscode(reply); }).detach();
    });
    auto server = PVHaulwayServer::create(name, Path(source).asFolder());
    server->setStatusBlock([](const PVHaulwayServer::Status& status) {
        if (status.text)
            fmt::print("status {}\n", *status.text);
        std::fflush(stdout);
    });
    server->start();
    if (!server->isServing())
        return EXIT_FAILURE;
    fmt::print("serving {}\n", server->port());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&ending, &signal);
    server->stop();
    std::_Exit(EXIT_SUCCESS);
}
