#pragma once

#include "assistant/AssistantFixture.h"
#include "assistant/PVAssistantText.h"
#include "platform/base/text/Url.h"
#include "platform/directory/Node.h"
#include "platform/system/processes/Environment.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/tree/PVDralCustomizeTree_Client.h"
#include "service/client/tree/TreeFixtures.h"

#include <QImage>
#include <QWidget>

namespace portavo::test {

/// A source user: an administrator, a standard user, or one whose home lies under "/dev/".
inline Dictionary sourceUser(std::string name, std::string fullName, std::uint32_t uid,
                             bool isAdmin, bool homeUnderDev = false) {
    Dictionary more{{"isAdminUser", Value(isAdmin)}};
    if (homeUnderDev)
        put(more, "relativeHomeDir", Value(Url::fromPath(Path("/dev/null/"))));
    return userDictionary(std::move(name), std::move(fullName), uid, std::move(more));
}

/// The customize view's window, a tree of a source made of dictionaries, onto this computer as
/// a real daemon reports it: the fresh sample computer, whose only account is the administrator
/// "nora".
class SheetTest : public AssistantTest {
protected:
    void TearDown() override {
        onMain([&] { m_window.reset(); });
        settle();
    }

    /// `noraHoldsToken`: give nora a secure token first, which makes replacing possible.
    void start(bool noraHoldsToken) {
        if (noraHoldsToken) {
            must(must(directory::Node::openDefault())
                     ->grantSecureToken({"nora", m_computer.account("nora").password}));
        }
        startDaemon();
        m_thisComputer = PVSystem_Client::currentSystem();
        ASSERT_TRUE(m_thisComputer);
        // Read once off the main queue, as the customize view's set-up does.
        ASSERT_FALSE(m_thisComputer->allUsers().empty());
        onMain([&] {
            m_window = std::make_unique<QWidget>();
            m_window->resize(760, 560);
            m_window->show();
        });
    }

    std::shared_ptr<PVDralCustomizeTree_Client> makeTree(const std::vector<Dictionary>& users) {
        m_source = DictionaryMirror::make({}, users);
        auto tree = PVDralCustomizeTree_Client::create();
        tree->setSourceSystem(m_source);
        tree->setTargetSystem(m_thisComputer);
        tree->setSizingBridge(m_bridge);
        tree->generateTree();
        tree->addUsers(m_source->clientUsers());
        drainMainQueue();
        settle();
        return tree;
    }

    std::shared_ptr<PVUser_Client> sourceUserNamed(std::string_view name) const {
        for (const auto& user : m_source->clientUsers()) {
            if (user->name() == name)
                return user;
        }
        return nullptr;
    }

    /// Kept where PORTAVO_SCREENSHOTS says, for people to look at.
    void screenshot(QWidget* widget, std::string_view name) {
        settle();
        onMain([&] {
            const QImage image = widget->grab().toImage();
            if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
                image.save(QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
        });
    }

    std::shared_ptr<PVSystem_Client> m_thisComputer;
    std::shared_ptr<DictionaryMirror> m_source;
    std::shared_ptr<FakeSizingBridge> m_bridge = std::make_shared<FakeSizingBridge>();
    std::unique_ptr<QWidget> m_window;
};

} // namespace portavo::test
