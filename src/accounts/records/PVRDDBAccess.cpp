#include "accounts/records/PVRDDBAccess.h"

#include "platform/base/Exception.h"
#include "platform/base/queues/Queue.h"
#include "platform/directory/Node.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

constexpr int openingAttempts = 3;
constexpr Seconds delayBetweenAttempts = 5s;

const Queue& sharedQueue() {
    static const auto& queue = *new Queue(Queue::serial("com.quinvo.Migration.PVRDDBAccess"));
    return queue;
}

/// Confined to the shared queue.
std::map<Path, std::shared_ptr<PVRDDBAccess>>& sharedDBToPathMap() {
    static auto& map = *new std::map<Path, std::shared_ptr<PVRDDBAccess>>;
    return map;
}

std::shared_ptr<directory::Node> openNodeAt(const Path& folder) {
    for (int attemptsLeft = openingAttempts - 1; attemptsLeft >= 0; --attemptsLeft) {
        const auto session = directory::Session::open(folder);
        if (!session) {
            PVLogging::error(
                "[RDSession sessionWithOptions] failed: returned nil for path {}. Error {}", folder,
                session.error());
            continue;
        }
        const auto node = directory::Node::open(*session);
        if (node) {
            PVLogging::info("[RDNode nodeWithSession]: Succeeded");
            PVLogging::info("[RDNode nodeWithSession]: Successfully setup.");
            return *node;
        }
        PVLogging::error("[RDNode nodeWithSession] failed: returned nil for path {}. Error {}",
                         folder, node.error());
        PVLogging::error("[RDNode nodeWithSession] failed: Will retry {} more times{}.",
                         attemptsLeft, attemptsLeft > 0 ? " after 5s" : "");
        if (attemptsLeft > 0)
            Clock::sleep(delayBetweenAttempts);
    }
    return nullptr;
}

} // namespace

PVRDDBAccess::PVRDDBAccess() : PVRDDBAccess(Path(directory::nodeFolder)) {}

PVRDDBAccess::PVRDDBAccess(Path nodeFolder) : m_path(std::move(nodeFolder)) {}

std::shared_ptr<PVRDDBAccess> PVRDDBAccess::withPath(const Path& nodeFolder) {
    if (nodeFolder.empty())
        return nullptr;
    const Path folder = nodeFolder.asFolder();
    return sharedQueue().sync([&] {
        auto& shared = sharedDBToPathMap()[folder];
        if (!shared)
            shared.reset(new PVRDDBAccess(folder));
        return shared;
    });
}

bool PVRDDBAccess::openDatabaseForWriting(bool) {
    return sharedQueue().sync([this] {
        if (state() != PVDBAccessState::Open) {
            m_node.set(openNodeAt(m_path));
            setState(node() ? PVDBAccessState::Open : PVDBAccessState::OpeningFailed);
        }
        const bool isOpen = state() == PVDBAccessState::Open;
        if (isOpen)
            ++m_accessCount;
        return isOpen;
    });
}

void PVRDDBAccess::closeDatabase() {
    sharedQueue().sync([this] {
        if (state() != PVDBAccessState::Open || --m_accessCount > 0)
            return;
        m_node.set(nullptr);
        setState(PVDBAccessState::Closed);

        // The folder's shared object may be another one.
        auto& map = sharedDBToPathMap();
        if (auto shared = map.find(m_path); shared != map.end() && shared->second.get() == this)
            map.erase(shared);
    });
}

std::shared_ptr<directory::Node> PVRDDBAccess::openNode() const {
    auto open = node();
    require(open != nullptr, "self.node");
    return open;
}

void PVRDDBAccess::require(bool condition, const char* conditionText) {
    if (!condition)
        throw Exception("Assertion failure", conditionText);
}

} // namespace portavo
