// A serving computer for the tests of pairing, in a process of its own:
//
//     portavo-pairpeer [--secret TEXT] [--answer right|wrong|reject|none] [--streams yes]
//                      [--address ADDRESS] [--publish NAME [--uuid TEXT] [--pass TEXT]]
//                      [--legacy MODEL [--pc yes]]
//
// It listens on 127.0.0.1 and prints "listening PORT KEY". When its person is asked to confirm a
// code it prints "trust CODE" and answers as told (right by default). Each paired peer is
// served an echo: every data frame comes back as it was, and "served" is printed for it. With
// streams, each stream is served by its action instead (TestStreamActions below). With a name to
// publish it advertises itself under it, with its key and the identifier derived from it (or
// the one given), and a "pass" when one is given. With a legacy model it advertises instead as a
// computer of that model (or a PC) that speaks only the legacy protocol. It runs until it is
// killed; SIGTERM withdraws the advertisement first.

#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkMigrationBrowser.h"
#include "networking/PVNTosslineBrowser.h"
#include "networking/session/PVNIdentity.h"
#include "networking/session/PVNLink.h"
#include "networking/session/PVNPairingListener.h"
#include "networking/session/PVNStreamMultiplexer.h"
#include "platform/base/Format.h"
#include "platform/base/queues/Notifications.h"
#include "platform/base/queues/Semaphore.h"
#include "rig/streams/TestStreamActions.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <span>
#include <string_view>
#include <thread>

using namespace portavo;

int main(int count, char** arguments) {
    // Blocked before any thread starts, so that sigwait() below takes it.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::span<char*> given(arguments + 1, count - 1);
    PVNPairingListener::Options options;
    std::string answer = "right";
    bool streams = false;
    std::optional<PVNServicePublisher::Options> publish;
    std::optional<std::string> uuid;
    std::optional<std::string> pass;
    std::optional<std::string> legacyModel;
    bool pc = false;
    for (std::size_t index = 0; index + 1 < given.size(); index += 2) {
        const std::string_view option = given[index];
        if (option == "--secret")
            options.secretPassword = given[index + 1];
        else if (option == "--answer")
            answer = given[index + 1];
        else if (option == "--streams")
            streams = std::string_view(given[index + 1]) == "yes";
        else if (option == "--address")
            options.address = given[index + 1];
        else if (option == "--publish")
            publish = PVNServicePublisher::Options{.serviceName = given[index + 1]};
        else if (option == "--uuid")
            uuid = given[index + 1];
        else if (option == "--pass")
            pass = given[index + 1];
        else if (option == "--legacy")
            legacyModel = given[index + 1];
        else if (option == "--pc")
            pc = std::string_view(given[index + 1]) == "yes";
    }
    auto identity = PVHaulwaySSL::identity();
    if (!identity) {
        fmt::print(stderr, "portavo-pairpeer: {}\n", identity.error().description());
        return EXIT_FAILURE;
    }
    auto observation = notifications::observe("NMV3_TRUST", [&](const Dictionary& info) {
        const std::uint64_t code = lookUp(info, "Passcode").asUnsigned().value_or(0);
        fmt::print("trust {:06}\n", code);
        std::fflush(stdout);
        if (answer == "none")
            return;
        const std::uint64_t given = answer == "right"   ? code
                                    : answer == "wrong" ? code % 999999 + 1
                                                        : PVHaulwaySSL::rejectedPasscode;
        std::thread([given] { PVHaulwaySSL::userRespondedToPasscode(given); }).detach();
    });
    auto handler = std::make_shared<test::TestStreamActions>([](std::string_view line) {
        fmt::print("{}\n", line);
        std::fflush(stdout);
    });
    auto listener =
        PVNPairingListener::start(options, *identity, [&](std::shared_ptr<PVNLink> link) {
            fmt::print("served\n");
            std::fflush(stdout);
            if (streams) {
                PVNStreamMultiplexer::create(link, PVNStreamMultiplexer::Role::Serving,
                                             {.handler = handler})
                    ->run();
                return;
            }
            while (auto frame = link->receive()) {
                if (frame->type == PVNLink::FrameType::Data && !link->send(*frame))
                    break;
            }
        });
    if (!listener) {
        fmt::print(stderr, "portavo-pairpeer: {}\n", listener.error().description());
        return EXIT_FAILURE;
    }
    std::unique_ptr<PVNServicePublisher> publisher;
    if (publish) {
        const std::string key = (*identity)->keyDigest();
        publish->port = (*listener)->port();
        publish->txtRecord = {{PVNETINFO_KEY, key},
                              {PVNETINFO_UUID, uuid.value_or(PVNServerUUIDForKey(key))},
                              {PVNETINFO_NAME, publish->serviceName},
                              {PVNETINFO_VERSION, "4"}};
        if (pass)
            publish->txtRecord.emplace("pass", *pass);
        if (legacyModel) {
            publish->serviceType = PVNTosslineServiceType;
            publish->txtRecord = {{PVNETINFO_NAME, publish->serviceName},
                                  {PVNETINFO_MODEL, *legacyModel},
                                  {PVNETINFO_PC, pc ? "1" : "0"}};
        }
        auto started = PVNServicePublisher::start(*publish);
        if (!started) {
            fmt::print(stderr, "portavo-pairpeer: {}\n", started.error().description());
            return EXIT_FAILURE;
        }
        publisher = std::move(*started);
    }
    fmt::print("listening {} {}\n", (*listener)->port(), (*identity)->keyDigest());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&ending, &signal);
    publisher.reset();
    std::_Exit(EXIT_SUCCESS);
}
