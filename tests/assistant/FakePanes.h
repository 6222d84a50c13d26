/*
 * Lets tests walk a welcome controller through its panes without their real pages.
 * FakePanes::factory() gives the controller a function for each kind of pane it fakes, and every
 * pane made that way shares one PaneJournal, where note() records what the pane was told. Control
 * also runs the other way: through the panes kept in FakePanes a test can call becomeReady(),
 * which locks the link to the parent and moves it on. The factory's functions capture the
 * FakePanes object itself, so it must stay in place and outlive them.
 */
#pragma once

#include "assistant/PVPaneFactory.h"
#include "assistant/PVWelcomeController.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace portavo::test {

/// What the fake panes were told, across all of them.
struct PaneJournal {
    // One entry per note, in the order they came: the pane's name, a space and the word, such as
    // "customize1 exit". has() compares whole entries, so "exit" alone finds nothing.
    std::vector<std::string> events;
    // FakeProgress answers progressDone() from this, so setting it once finishes all the progress
    // panes that share the journal.
    bool done = false;
    bool has(std::string_view event) const {
        return std::ranges::find(events, event) != events.end();
    }
};

// The constructor passes nothing to Kind, so Kind needs a default constructor. SummaryKind and
// UpdateKind exist to give PVPaneProtocol one, with the identifier filled in.
template <typename Kind>
class FakePane : public Kind {
public:
    FakePane(std::string name, std::shared_ptr<PaneJournal> journal, PVPaneFactory::Parent parent)
        : m_name(std::move(name)), m_journal(std::move(journal)), m_parent(std::move(parent)) {}
    // The widget is a member of the pane, so the pointer is good only while the pane lives.
    QWidget* view() override { return &m_view; }
    void exitingThisPane() override {
        m_exited = true;
        note("exit");
    }
    void note(std::string_view what) const {
        m_journal->events.push_back(m_name + " " + std::string(what));
    }
    bool exited() const { return m_exited; }

protected:
    std::string m_name;
    std::shared_ptr<PaneJournal> m_journal;
    PVPaneFactory::Parent m_parent;
    QWidget m_view;
    bool m_exited = false;
};

class FakeChooser final : public FakePane<PVSourceSelectionPane> {
public:
    using FakePane::FakePane;
    std::shared_ptr<PVSystem_Client> finalSystemSelected() const override { return nullptr; }
    void pressedRightButton() override { note("next"); }
    bool pressedLeftButton() override { return true; }
};

/// Ready when the test says; like the real one, an exited pane moves nothing.
class FakeCustomize final : public FakePane<PVCustomizePane> {
public:
    using FakePane::FakePane;
    /// Like the accept sequence, it may press Continue itself and then answer false.
    bool canProceed() override {
        if (!pressesItself)
            return true;
        // Reached when the press below leads back into canProceed(): this inner question gets
        // true, where without the flag it would press again without end.
        if (m_accepting)
            return true;
        m_accepting = true;
        if (const auto parent = m_parent.lock())
            parent->autoPressedRightButton();
        // Cleared before the outer call answers, so that a later press goes through the same
        // sequence again.
        m_accepting = false;
        return false;
    }
    bool pressesItself = false;
    bool isCollectingPasswords() const override { return false; }
    void pressedLeftButton() override {}
    void submitRequest() override { note("submit"); }
    void displayAlertForLosingSourceDisk(bool) override {}
    bool m_accepting = false;
    void becomeReady() {
        if (const auto parent = m_parent.lock(); parent && !m_exited)
            parent->proceedToNextPane();
    }
};

class FakeProgress final : public FakePane<PVProgressPane> {
public:
    using FakePane::FakePane;
    bool progressDone() const override { return m_journal->done; }
    void displayReconfirmQuitAlert() override { note("reconfirm"); }
    void displayConnectionDetailsSheet() override {}
    void displayAlertForLosingSourceDisk(bool) override {}
};

struct SummaryKind : PVPaneProtocol {
    SummaryKind() : PVPaneProtocol(PVPaneIdentifier::Summary) {}
};

class FakeSummary final : public FakePane<SummaryKind> {
public:
    using FakePane::FakePane;
};

class FakeDone final : public FakePane<PVDonePane> {
public:
    using FakePane::FakePane;
    std::string titleText() const override { return "All done"; }
    std::string bodyText() const override { return "Enjoy"; }
    std::string titleSymbol() const override { return "welcome"; }
};

class FakeRestart final : public FakePane<PVRestartPane> {
public:
    using FakePane::FakePane;
    void restartNow() override { note("restart"); }
};

struct UpdateKind : PVPaneProtocol {
    UpdateKind() : PVPaneProtocol(PVPaneIdentifier::Update) {}
};

class FakeUpdate final : public FakePane<UpdateKind> {
public:
    using FakePane::FakePane;
};

/// Fake panes that keep every controller made, in order.
struct FakePanes {
    std::shared_ptr<PaneJournal> journal = std::make_shared<PaneJournal>();
    // These references keep a pane alive after the controller has let go of it, so a test can
    // still call one that was left. back() is the newest.
    std::vector<std::shared_ptr<FakeCustomize>> customizes;
    std::vector<std::shared_ptr<FakeProgress>> progresses;
    // Replaced each time a restart pane is made, so it is the latest one.
    std::shared_ptr<FakeRestart> restart;

    // There is no fake for serving as a source. A test that goes there has to put in a function of
    // its own, as ProgressPages does with the real one.
    PVPaneFactory factory() {
        return {
            .sourceSelection =
                [this](auto parent) {
                    return std::make_shared<FakeChooser>("chooser", journal, parent);
                },
            .customize =
                [this](auto parent, auto, bool) {
                    // Numbered from the count so far: the first is "customize1", the next
                    // "customize2", which keeps their journal entries apart.
                    auto made = std::make_shared<FakeCustomize>(
                        fmt::format("customize{}", customizes.size() + 1), journal, parent);
                    customizes.push_back(made);
                    return made;
                },
            .progress =
                [this](auto parent) {
                    auto made = std::make_shared<FakeProgress>(
                        fmt::format("progress{}", progresses.size() + 1), journal, parent);
                    progresses.push_back(made);
                    return made;
                },
            .summary =
                [this](auto parent) {
                    return std::make_shared<FakeSummary>("summary", journal, parent);
                },
            .done =
                [this](auto parent) { return std::make_shared<FakeDone>("done", journal, parent); },
            .serveAsSource = nullptr,
            .update =
                [this](auto parent) {
                    return std::make_shared<FakeUpdate>("update", journal, parent);
                },
            .restart =
                [this](auto parent) {
                    restart = std::make_shared<FakeRestart>("restart", journal, parent);
                    return restart;
                },
        };
    }
};

} // namespace portavo::test
