#include "networking/PVNTosslineBrowser.h"

#include "networking/PVNServiceDiscovery.h"
#include "networking/PVNUtilities.h"
#include "networking/PVNetworkProtocol.h"
#include "platform/base/text/Localization.h"
#include "platform/base/text/Text.h"

#include <set>

namespace portavo {

namespace {

constexpr std::size_t maximumComputers = 256;

std::optional<std::string> valueIn(const PVNTxtRecord& record, std::string_view key) {
    const auto found = record.find(key);
    if (found == record.end() || found->second.empty())
        return std::nullopt;
    return found->second;
}

} // namespace

struct PVNTosslineBrowser::State {
    KnownSystem known;
    SystemAppeared appeared;
    SystemDisappeared disappeared;

    // What the responder's thread keeps, under its lock: the names announced.
    std::set<std::string, std::less<>> announced;

    PVNServiceDiscovery discovery{
        PVNTosslineServiceType,
        maximumComputers,
        {.resolved = [this](const PVNServiceDiscovery::Resolution& found) { resolved(found); },
         .removed = [this](const std::string& name, PVNServiceDiscovery::Place,
                           std::size_t remaining) { removed(name, remaining); }}};

    void resolved(const PVNServiceDiscovery::Resolution& found) {
        // What it advertises later changes nothing: it cannot be used whatever it says.
        if (!announced.insert(found.name).second)
            return;
        const PVNTxtRecord& record = found.record;
        const bool isPC = text::leadingInteger(valueIn(record, PVNETINFO_PC).value_or("0")) != 0;
        std::string reason = localized(isPC ? "INELIGIBLE_WINDOWS_CLIENT_TOO_OLD"
                                            : "INELIGIBLE_DRALOS_SOURCE_UPGRADE_REQUIRED");
        std::optional<Icon> icon = isPC ? PVNUtilities::genericPCIcon(32)
                                        : PVNUtilities::sadAndGrayIconForModel(
                                              valueIn(record, PVNETINFO_MODEL).value_or(""), 32);
        discovery.deliver([this, url = URLForServiceName(found.name),
                           name = valueIn(record, PVNETINFO_NAME).value_or(found.name),
                           reason = std::move(reason), isPC, icon = std::move(icon)] {
            // Asked in turn with the other callbacks, so that a departure told before counts.
            if (known && known(url))
                return;
            if (appeared)
                appeared(url, name, reason, isPC, icon);
        });
    }

    void removed(const std::string& name, std::size_t remaining) {
        if (remaining > 0 || announced.erase(name) == 0)
            return;
        discovery.deliver([this, url = URLForServiceName(name)] {
            if (disappeared)
                disappeared(url);
        });
    }
};

PVNTosslineBrowser::PVNTosslineBrowser(KnownSystem known, SystemAppeared appeared,
                                       SystemDisappeared disappeared)
    : m_state(std::make_shared<State>()) {
    m_state->known = std::move(known);
    m_state->appeared = std::move(appeared);
    m_state->disappeared = std::move(disappeared);
}

PVNTosslineBrowser::~PVNTosslineBrowser() {
    stop();
}

Url PVNTosslineBrowser::URLForServiceName(const std::string& name) {
    Url url{.scheme = "tossline", .host = PVNTosslineServiceType};
    url.path = Path("/") / Path(name).clamped();
    return url;
}

void PVNTosslineBrowser::setInterfaces(std::vector<std::string> interfaces) {
    m_state->discovery.setInterfaces(std::move(interfaces));
}

void PVNTosslineBrowser::setDeliveryQueue(std::function<void(std::function<void()>)> run) {
    m_state->discovery.setDeliveryQueue(std::move(run));
}

Result<void> PVNTosslineBrowser::start() {
    stop();
    return m_state->discovery.start();
}

void PVNTosslineBrowser::stop() {
    m_state->discovery.stop();
    // No handler runs now, and none follows until the next start.
    m_state->announced.clear();
}

} // namespace portavo
