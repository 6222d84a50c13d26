// The connection details sheet of the progress view: its rows and the line above them, as the
// links to a network source come and go, and the sheet itself over the window. The last test
// migrates from a computer that serves its system from a network namespace of its own.

#include "assistant/AssistantFixture.h"
#include "assistant/PVAlert.h"
#include "assistant/customize/PVSheetWindow.h"
#include "assistant/progress/PVConnectionDetail.h"
#include "assistant/progress/PVMigrationProgressViewController.h"
#include "assistant/progress/PVProgressConnectionsSheetCell.h"
#include "assistant/progress/PVProgressConnectionsSheetViewController.h"
#include "platform/base/text/Localization.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/processes/Process.h"
#include "rig/drive/Session.h"
#include "service/client/PVProgress_Client.h"
#include "service/client/PVSystemScanner_Client.h"
#include "support/NamespacedProgram.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include <csignal>

namespace portavo::test {
namespace {

using Link = PVEstablishedConnections::Connection;
using Type = PVNetworkInterfaceType;
using Sheet = PVProgressConnectionsSheetViewController;

class ConnectionDetailsSheet : public AssistantTest {
protected:
    void SetUp() override { startDaemon(); }
    void TearDown() override {
        onMain([&] {
            PVAlert::closeAllWithoutActions();
            m_view.reset();
            delete m_window;
        });
        settle();
    }
    /// The progress view in a shown window of its own, its sheet set up.
    void make() {
        onMain([&] {
            m_view = PVMigrationProgressViewController::initAsToAnotherDral(false, std::nullopt,
                                                                            std::nullopt);
            m_window = new QWidget;
            m_window->resize(760, 480);
            m_view->installProgressViewInSuperview(m_window);
            m_window->show();
            m_view->setUpConnectionDetailsSheet();
        });
        ASSERT_TRUE(eventually([&] {
            settle();
            return sheet() != nullptr;
        }));
    }
    Sheet* sheet() {
        return onMain([&] { return m_view->connectionsDetailsController().get(); });
    }
    /// As the source's mirror tells the view.
    void deliver(const PVEstablishedConnections& connections) {
        Queue::global().sync([&] { m_view->allEstablishedConnectionsChanged(connections); });
        settle();
    }
    struct Shown {
        std::string title;
        std::string subtitle;
        bool fastest;
        bool titleOnly;
        std::string icon;
    };
    std::vector<Shown> shownRows() {
        return onMain([&] {
            std::vector<Shown> rows;
            const auto cells = sheet()->cells();
            for (std::size_t index = 0; index < sheet()->dataStore().size(); ++index) {
                const auto& row = *sheet()->dataStore()[index];
                const auto* cell = cells.at(index);
                rows.push_back({cell->titleField()->text().toStdString() + " → " +
                                    cell->localField()->text().toStdString(),
                                cell->subtitleField()->isVisibleTo(cell)
                                    ? cell->subtitleField()->text().toStdString()
                                    : "",
                                cell->fastestView()->isVisibleTo(cell),
                                cell->titleCenterYConstraint() == cell->titleOnlyCenterYConstant,
                                row.connectionIcon().name});
            }
            return rows;
        });
    }
    std::string recommendation() {
        return onMain([&] { return sheet()->recommendation(); });
    }
    bool sheetShown() {
        return onMain([&] { return sheet()->isShown(); });
    }
    void screenshot(std::string_view name) {
        settle();
        onMain([&] {
            QApplication::processEvents();
            if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
                sheet()->window()->grab().toImage().save(
                    QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
        });
    }

    std::shared_ptr<PVMigrationProgressViewController> m_view;
    QWidget* m_window = nullptr;
};

std::string speed(int whole) {
    return localized("CONN_DETS_SHEET_CONNECTION_SAMPLING_SPEED_DESCRIPTION", whole);
}

std::string title(std::string_view remote, std::string_view local, std::string_view source = "") {
    const std::string from =
        source.empty() ? localized(remote) : fmt::format("“{}” {}", source, localized(remote));
    return fmt::format("{} → {}", from, localized("LOCAL_INTERFACE_DESCRIPTION", localized(local)));
}

TEST_F(ConnectionDetailsSheet, RowsAndRecommendationFollowTheLinks) {
    make();
    // No request runs, so the daemon knows no link: one row says so, and no advice is given.
    const std::string none = localized("RECOMMENDATION_FAMILY_NONE");
    ASSERT_EQ(onMain([&] { return sheet()->dataStore().size(); }), 1u);
    EXPECT_EQ(onMain([&] { return sheet()->dataStore()[0]->titleString(); }), none);
    EXPECT_TRUE(shownRows()[0].titleOnly);
    EXPECT_EQ(shownRows()[0].icon, PVConnectionDetail::unavailableIcon);
    EXPECT_EQ(recommendation(), "");

    struct Case {
        const char* what;
        PVEstablishedConnections connections;
        std::vector<Shown> rows;
        std::string recommendation;
    };
    const std::string ethernet = "RECOMMENDATION_FAMILY_ETHERNET";
    const std::string wifi = "RECOMMENDATION_FAMILY_WIFI";
    const std::string tethra = "RECOMMENDATION_FAMILY_TETHRA";
    const std::vector<Case> cases = {
        {"the active link first and fastest, the others after it in their order",
         {Link{Type::Ethernet, Type::WiFi, 12.2},
          {Link{Type::WiFi, Type::WiFi, 3.0}, Link{Type::Tethra, Type::Tethra, 0}}},
         {{title(wifi, ethernet), speed(13), true, false,
           std::string(PVConnectionDetail::availableIcon)},
          {title(wifi, wifi), speed(3), false, false,
           std::string(PVConnectionDetail::partiallyAvailableIcon)},
          {title(tethra, tethra), "", false, true,
           std::string(PVConnectionDetail::unavailableIcon)}},
         ""},
        {"only links on the side: none is the fastest, and the links are changing",
         {std::nullopt, {Link{Type::WiFi, Type::Ethernet, 0.4}}},
         {{title(ethernet, wifi), speed(1), false, false,
           std::string(PVConnectionDetail::partiallyAvailableIcon)}},
         localized("CONNECTION_TYPE_SWITCHING")},
        {"a kind that has no name here is an unknown connection",
         {Link{static_cast<Type>(42), Type::Ethernet, 0}, {}},
         {{title(ethernet, "RECOMMENDATION_FAMILY_UNKNOWN"), "", true, true,
           std::string(PVConnectionDetail::availableIcon)}},
         ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        deliver(test.connections);
        const auto rows = shownRows();
        ASSERT_EQ(rows.size(), test.rows.size());
        for (std::size_t index = 0; index < rows.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(rows[index].title, test.rows[index].title);
            EXPECT_EQ(rows[index].subtitle, test.rows[index].subtitle);
            EXPECT_EQ(rows[index].fastest, test.rows[index].fastest);
            EXPECT_EQ(rows[index].titleOnly, test.rows[index].titleOnly);
            EXPECT_EQ(rows[index].icon, test.rows[index].icon);
        }
        EXPECT_EQ(recommendation(), test.recommendation);
    }
    // The rows' own names are the two interfaces.
    deliver({Link{Type::Ethernet, Type::WiFi, 1}, {}});
    EXPECT_EQ(onMain([&] { return sheet()->dataStore()[0]->titleString(); }),
              localized(ethernet) + "\t-\t" + localized(wifi));

    // No link at all, once a link was known: the one row again, and nothing to advise.
    deliver({});
    ASSERT_EQ(shownRows().size(), 1u);
    EXPECT_EQ(onMain([&] { return sheet()->dataStore()[0]->titleString(); }), none);
    EXPECT_EQ(recommendation(), "");
}

TEST_F(ConnectionDetailsSheet, OpensClosesAndKeepsItsRowsWhenGivenNone) {
    make();
    onMain([&] { m_view->displayConnectionDetailsSheet(); });
    settle();
    ASSERT_TRUE(sheetShown());
    deliver({Link{Type::Ethernet, Type::Ethernet, 98.6}, {Link{Type::WiFi, Type::WiFi, 21}}});
    const auto shown = shownRows();
    ASSERT_EQ(shown.size(), 2u);

    // An empty list is no news: the rows stay as they were.
    {
        LogCapture log;
        onMain([&] { sheet()->updateConnectionDisplayModels({}); });
        EXPECT_TRUE(log.contains("Progress Pane: Connection Details: ERROR nil list"));
    }
    EXPECT_EQ(shownRows().size(), 2u);
    // Nothing the person reads is a key or a placeholder.
    onMain([&] {
        for (const QLabel* label : sheet()->window()->findChildren<QLabel*>()) {
            EXPECT_FALSE(label->text().contains(QRegularExpression("[A-Z][A-Z0-9]+_[A-Z_]+")))
                << label->text().toStdString();
            EXPECT_FALSE(label->text().contains("{}")) << label->text().toStdString();
        }
    });
    screenshot("connection-details");

    // Done closes it, as the person's own act; it opens again with the same rows.
    {
        LogCapture log;
        onMain([&] { sheet()->doneButton()->click(); });
        settle();
        EXPECT_TRUE(log.contains("Progress Pane: User dismissed 'Connection Details'"));
    }
    EXPECT_FALSE(sheetShown());
    {
        // Closing a sheet that is not shown does nothing.
        LogCapture log;
        onMain([&] { m_view->closeConnectionsDetailsSheet(); });
        EXPECT_FALSE(log.contains("dismissed"));
    }
    onMain([&] { m_view->displayConnectionDetailsSheet(); });
    settle();
    ASSERT_TRUE(sheetShown());
    EXPECT_EQ(shownRows().size(), 2u);
    // Escape and the close button are its Done.
    for (const PutAway& way : waysToPutAway) {
        SCOPED_TRACE(way.name);
        LogCapture log;
        onMain([&] { way.putAway(*sheet()->window()); });
        settle();
        EXPECT_FALSE(sheetShown());
        EXPECT_TRUE(log.contains("Progress Pane: User dismissed 'Connection Details'"));
        onMain([&] { m_view->displayConnectionDetailsSheet(); });
        settle();
        ASSERT_TRUE(sheetShown());
    }

    // At the end of the run the view closes it for the person.
    LogCapture log;
    m_view->migrationRequestCompletedState(PVRequestState::AwaitingShove,
                                           PVRequestState::AwaitingShove, {});
    ASSERT_TRUE(eventually([&] {
        settle();
        return !sheetShown();
    }));
    EXPECT_TRUE(log.contains("Progress Pane: Force dismissed 'Connection Details'"));
}

TEST_F(ConnectionDetailsSheet, AskedBeforeItIsMadeItOpensOnceItIs) {
    onMain([&] {
        m_view = PVMigrationProgressViewController::initAsToAnotherDral(false, std::nullopt,
                                                                        std::nullopt);
        m_window = new QWidget;
        m_view->installProgressViewInSuperview(m_window);
        m_window->show();
        // The person is quicker than the daemon's answer.
        m_view->setUpConnectionDetailsSheet();
        m_view->displayConnectionDetailsSheet();
    });
    ASSERT_TRUE(eventually([&] {
        settle();
        return sheet() && sheetShown();
    }));
}

/// portavo-drive --serve in a network namespace of its own, joined to the test's by a veth pair.
class ServingComputer : public NamespacedProgram {
public:
    explicit ServingComputer(const HostPath& root)
        : NamespacedProgram("portavo-drive", {"--root", root.bytes, "--serve"}, "pvc0",
                            "10.81.0.") {}
};

TEST_F(ConnectionDetailsSheet, ShowsTheLinkToAComputerOnTheNetwork) {
    const auto old = must(sample::makeOldComputer(m_folder.path() / "old"));
    ServingComputer serving(m_folder.path() / "old");
    ASSERT_TRUE(eventually([&] { return serving.output().contains("Serving"); }, 60s))
        << serving.output();
    // The assistant's scanner client, which the welcome controller has made by then.
    PVSystemScanner_Client::sharedScannerClient();
    make();

    // The migration is customized and submitted as the customize page would, on a worker.
    const auto session =
        drive::Session::create({.hasSource = true,
                                .passwords = {{"anna", old.account("anna").password}},
                                .fromComputer = "Old Computer"});
    std::atomic<bool> ended = false;
    Queue::global().async([session, &ended] {
        session->run();
        ended = true;
    });

    // Once the engine runs from the source, the link that it uses is the sheet's first row,
    // between the two ends of the veth pair, which count as Ethernet.
    const std::string ethernet = localized("RECOMMENDATION_FAMILY_ETHERNET");
    const auto linked = [&] {
        settle();
        return onMain([&] {
            const auto& rows = sheet()->dataStore();
            return !rows.empty() && rows[0]->fastest();
        });
    };
    // Once the session has ended, the link shows soon or never.
    ASSERT_TRUE(eventually([&] { return linked() || ended; }, 150s));
    ASSERT_TRUE(eventually(linked, 15s)) << serving.output();
    onMain([&] {
        const auto& row = *sheet()->dataStore()[0];
        EXPECT_EQ(row.sourceName(), "Old Computer");
        EXPECT_EQ(row.localType(), ethernet);
        EXPECT_EQ(row.remoteType(), ethernet);
        EXPECT_EQ(row.titleString(), ethernet + "\t-\t" + ethernet);
        EXPECT_EQ(row.subTitleString().empty(), !(row.speedRaw() > 0));
    });
    onMain([&] { m_view->displayConnectionDetailsSheet(); });
    settle();
    EXPECT_TRUE(sheetShown());
    EXPECT_EQ(shownRows()[0].title, title("RECOMMENDATION_FAMILY_ETHERNET",
                                          "RECOMMENDATION_FAMILY_ETHERNET", "Old Computer"));
    screenshot("connection-details-network");
    onMain([&] { sheet()->doneButton()->click(); });
    ASSERT_TRUE(eventually([&] { return ended.load(); }, 240s));
}

} // namespace
} // namespace portavo::test
