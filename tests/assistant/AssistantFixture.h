#pragma once

#include "assistant/ONSecondPartyHost.h"
#include "assistant/PVAssistantText.h"
#include "assistant/PVPaneFactory.h"
#include "assistant/PVWelcomeController.h"
#include "platform/base/queues/Queue.h"
#include "platform/security/Entitlements.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/SystemRoot.h"
#include "rig/sample/Computers.h"
#include "service/client/PVDaemonLauncher.h"
#include "service/protocol/PortavoDaemonProtocol.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWidget>
#include <atomic>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace portavo::test {

/// Qt's application, on the main thread, drawing offscreen. Its runtime folder is the process's
/// own and goes when the process ends: the one that Qt makes by itself below TMPDIR stays.
inline void ensureApplication() {
    Queue::main().sync([] {
        if (qApp)
            return;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        std::string runtime =
            (std::filesystem::temp_directory_path() / "portavo-qt-runtime-XXXXXX").string();
        if (::mkdtemp(runtime.data())) {
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            atProcessExit([runtime] {
                std::error_code ignored;
                std::filesystem::remove_all(runtime, ignored);
            });
        }
        static int count = 1;
        static char name[] = "assistant_tests";
        static char* arguments[] = {name, nullptr};
        new QApplication(count, arguments);
    });
}

/// Runs on the main thread, where the assistant lives, and hands back what it answers.
template <typename Function>
auto onMain(Function&& function) {
    return Queue::main().sync(std::forward<Function>(function));
}

/// Lets the main queue run what the assistant posted to it.
inline void settle() {
    for (int turn = 0; turn < 3; ++turn)
        onMain([] { QApplication::processEvents(); });
}

/// A visible widget in `window` whose accessible name holds `name`, or null. On the main queue.
inline QWidget* visibleWidgetNamed(const QWidget& window, std::string_view name) {
    for (auto* widget : window.findChildren<QWidget*>())
        if (widget->isVisible() && widget->accessibleName().contains(qtext(name)))
            return widget;
    return nullptr;
}

/// What is cut off in `window`: each visible widget that lies outside the area of its parent, is
/// squeezed below the least size it needs, or (as the content of a scroll area) reaches beyond
/// what can be scrolled to. Empty when the whole window can be seen and read. On the main queue.
inline std::vector<std::string> clippedWidgets(const QWidget& window) {
    std::vector<std::string> clipped;
    const auto describe = [](const QWidget* widget, std::string_view why) {
        return fmt::format("{} \"{}\" ({}x{} at {},{}): {}", widget->metaObject()->className(),
                           widget->accessibleName().left(40).toStdString(), widget->width(),
                           widget->height(), widget->x(), widget->y(), why);
    };
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->isWindow() || !widget->isVisibleTo(&window))
            continue;
        const QWidget* parent = widget->parentWidget();
        const auto* scroller =
            parent ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
        if (scroller && parent == scroller->viewport()) {
            const QSize reach(
                scroller->viewport()->width() + scroller->horizontalScrollBar()->maximum(),
                scroller->viewport()->height() + scroller->verticalScrollBar()->maximum());
            if (widget->width() > reach.width() || widget->height() > reach.height())
                clipped.push_back(describe(widget, "beyond what its scroll area reaches"));
            continue;
        }
        if (!parent->rect().contains(widget->geometry()))
            clipped.push_back(describe(widget, "outside its parent"));
        // A scroll area places its own bars and headers.
        if (qobject_cast<const QAbstractScrollArea*>(parent))
            continue;
        // Text needs the height of its lines at the width that it has.
        const int forWidth = widget->heightForWidth(widget->width());
        const int least = forWidth >= 0 ? forWidth : widget->minimumSizeHint().height();
        if (widget->sizePolicy().verticalPolicy() != QSizePolicy::Ignored &&
            widget->height() < std::min(least, widget->maximumHeight()))
            clipped.push_back(describe(widget, "squeezed"));
    }
    return clipped;
}

/// Shows the assistant's window at the least size that it allows. On the main queue.
inline void showAtSmallestSize(QWidget& window) {
    window.resize(window.minimumSize());
    window.show();
}

/// Presses the mouse on a widget, as a click on a source in the grid does. On the main queue.
inline void pressOn(QWidget* widget) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20),
                      widget->mapToGlobal(QPointF(20, 20)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

/// Presses a key where the window's keyboard is: on the control that has the focus, else on the
/// window. On the main queue.
inline void pressKey(QWidget& window, Qt::Key key) {
    QWidget* focused = window.focusWidget();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(focused ? focused : &window, &press);
}

/// The two ways to put a sheet or an alert away without pressing one of its buttons.
struct PutAway {
    std::string name;
    void (*putAway)(QWidget&);
};
inline const std::vector<PutAway> waysToPutAway = {
    {"Escape", [](QWidget& shown) { pressKey(shown, Qt::Key_Escape); }},
    {"closed", [](QWidget& shown) { shown.close(); }},
};

/// A welcome controller of the migration application, made on the main queue, with these panes.
inline std::shared_ptr<PVWelcomeController>
makeWelcomeController(std::weak_ptr<ONSecondPartyHost> host, PVPaneFactory panes) {
    return onMain([&] {
        return PVWelcomeController::create(
            {.host = std::move(host),
             .originatingApp = PVRequestOriginatingApplication::Movanti,
             .startUpMode = PVStartUpMode::LaunchedByMigrationApp,
             .panes = std::move(panes)});
    });
}

/// Asks the scanner for local volumes while it lives.
class VolumeWatch final : public PVSystemScannerClient {
public:
    const Observable<PVScannerStateMask>& requestedClientScannerState() const override {
        return m_requested;
    }
    void daemonConnectionLost() override {}

private:
    const Observable<PVScannerStateMask> m_requested{PVScannerStateMask{0x3}};
};

/// A real daemon on a fresh sample computer, which this process has opened as "/" too.
class AssistantTest : public ::testing::Test {
protected:
    /// With `oldComputer`, the daemon also sees a used computer's disk, "Old Disk".
    explicit AssistantTest(bool oldComputer = false)
        : m_computer(must(sample::makeNewComputer(m_folder.path() / "new"))),
          m_root(must(SystemRoot::open(m_folder.path() / "new"))),
          m_launcher({.root = hostPath(), .volumes = oldComputerVolumes(oldComputer)}) {
        must(entitlements::set(HostPath(std::filesystem::read_symlink("/proc/self/exe").string()),
                               kPVDaemonConnectionEntitlementName, true));
        ensureApplication();
    }

    /// With the volumes that `volumes` makes in the test's folder instead.
    explicit AssistantTest(
        const std::function<std::vector<HostPath>(const TemporaryFolder& folder)>& volumes)
        : m_computer(must(sample::makeNewComputer(m_folder.path() / "new"))),
          m_root(must(SystemRoot::open(m_folder.path() / "new"))),
          m_launcher({.root = hostPath(), .volumes = volumes(m_folder)}) {
        must(entitlements::set(HostPath(std::filesystem::read_symlink("/proc/self/exe").string()),
                               kPVDaemonConnectionEntitlementName, true));
        ensureApplication();
    }

    void startDaemon() { ASSERT_OK(m_launcher.ensureDaemon()); }
    HostPath hostPath() const { return m_folder.path() / "new"; }
    std::vector<HostPath> oldComputerVolumes(bool wanted) {
        if (!wanted)
            return {};
        m_oldComputer = must(sample::makeOldComputer(m_folder.path() / "old"));
        return {m_folder.path() / "old"};
    }

    TemporaryFolder m_folder;
    sample::Computer m_computer;
    SystemRoot m_root;
    std::optional<sample::Computer> m_oldComputer;
    PVDaemonLauncher m_launcher;
};

/// A host that keeps what it was told.
class RecordingHost final : public ONSecondPartyHost {
public:
    void setAssistantPreviousButtonTitle(const std::string& title) override { back = title; }
    void setAssistantPreviousButtonEnabled(bool enabled) override { backEnabled = enabled; }
    void setAssistantPreviousButtonAction(Action) override {}
    void setAssistantNextButtonTitle(const std::string& title) override { next = title; }
    void setAssistantNextButtonEnabled(bool enabled) override { nextEnabled = enabled; }
    void setAssistantNextButtonAction(Action) override {}
    void setAssistantAlternateButtonTitle(const std::string& title) override { alternate = title; }
    void setAssistantAlternateButtonHidden(bool hidden) override { alternateHidden = hidden; }
    void setAssistantAlternateButtonAction(Action) override {}
    void secondPartyHasNewTemplate() override { ++notices; }
    bool quitMigration() override {
        ++quits;
        return true;
    }
    bool captureVestigo() override {
        ++captures;
        return true;
    }
    bool restart() override {
        ++restarts;
        return true;
    }
    bool writeCookiesBeforeUpdating() override {
        ++updateMarkers;
        return true;
    }
    bool revertCookiesWrittenPreemptivelyBeforeUpdating() override {
        --updateMarkers;
        return true;
    }

    std::string back, next, alternate;
    // Read by tests on their own thread while the main queue sets them.
    std::atomic<bool> backEnabled = false, nextEnabled = false, alternateHidden = false;
    int notices = 0;
    int quits = 0;
    std::atomic<int> captures = 0;
    std::atomic<int> restarts = 0;
    /// The resume markers of an update that are written and not taken back.
    int updateMarkers = 0;
};

} // namespace portavo::test
