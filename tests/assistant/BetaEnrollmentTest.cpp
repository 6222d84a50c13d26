/*
 * Tests the sheet that offers to enrol this computer in a beta programme, with the programme and
 * the analytics replaced by fakes in the test's own process. The fixture puts both in place before
 * it starts the daemon and makes the controller on the main thread. A test shows the sheet,
 * presses a button or puts the window away, then looks at the answer, the reported status and the
 * fake's programme number.
 */
#include "assistant/AssistantFixture.h"
#include "assistant/source/PVBetaEnrollmentController.h"
#include "platform/base/text/Localization.h"
#include "platform/disks/BetaProgram.h"
#include "support/RecordedAnalytics.h"

namespace portavo::test {
namespace {

/// A computer that is in the programme the test says, and joins whatever it is asked to.
class FakeBetaProgram final : public BetaProgram {
public:
    std::int64_t currentSeedProgram(const Path&) const override { return current; }
    bool enroll(const Path&, std::int64_t program) override {
        current = program;
        return true;
    }
    // Atomic, so that a test can read or set it while another thread enrols.
    std::atomic<std::int64_t> current = none;
};

class BetaEnrollment : public AssistantTest {
protected:
    void SetUp() override {
        BetaProgram::replace(m_program);
        startDaemon();
        m_controller = onMain([] { return std::make_unique<PVBetaEnrollmentController>(); });
    }
    void TearDown() override {
        // Widgets must be destroyed on the main thread, and here that happens before the fakes are
        // taken out.
        onMain([&] { m_controller.reset(); });
        BetaProgram::replace(nullptr);
        PVAnalyticsManager::replace(nullptr);
    }

    Value reported() const { return m_analytics->event("BetaReEnrollment")["Status"]; }

    /// Shows the sheet and waits for it; the answer arrives in `agreed`.
    void show(bool compulsory) {
        onMain([&] {
            m_controller->showSheet(nullptr, "Anna’s Laptop", 5, compulsory,
                                    [this](bool answer) { m_agreed = answer; });
        });
        settle();
        // A failed assertion here leaves only show(); the calling test goes on.
        ASSERT_TRUE(onMain([&] { return m_controller->window()->isVisible(); }));
    }

    std::shared_ptr<FakeBetaProgram> m_program = std::make_shared<FakeBetaProgram>();
    // Installed while the fixture is constructed, so before SetUp() starts the daemon.
    std::shared_ptr<RecordedAnalytics> m_analytics = RecordedAnalytics::install();
    std::unique_ptr<PVBetaEnrollmentController> m_controller;
    std::optional<bool> m_agreed;
};

TEST_F(BetaEnrollment, IsNeededOnlyForAnotherProgramAndSaysWhyNot) {
    // Equal numbers need no enrolment, but 0 with 0 reports 3 and 5 with 5 reports 4; differing
    // numbers report no status.
    const struct {
        std::int64_t current;
        std::int64_t source;
        bool needed;
        Value status;
    } cases[] = {
        {0, 0, false, 3},
        {5, 5, false, 4},
        {0, 5, true, Value()},
        {3, 5, true, Value()},
    };
    for (const auto& test : cases) {
        // A new recorder for each case: the 4 reported for {5, 5} must not be there when {0, 5}
        // expects none.
        PVAnalyticsManager::replace(m_analytics = std::make_shared<RecordedAnalytics>());
        m_program->current = test.current;
        EXPECT_EQ(onMain([&] {
                      return m_controller->shouldEnrollCurrentSystemIntoBetaToMatchSourceProgram(
                          test.source);
                  }),
                  test.needed);
        EXPECT_TRUE(eventually([&] { return reported() == test.status; }))
            << test.current << " " << test.source;
    }
}

TEST_F(BetaEnrollment, EachShowingTitlesTheDeclineButtonForItsKind) {
    show(true);
    EXPECT_EQ(onMain([&] { return m_controller->noButton()->text().toStdString(); }),
              localized("BETA_ENROLLMENT_CHANGE_SOURCE_BUTTON_TITLE"));
    onMain([&] { m_controller->noButton()->click(); });
    // An empty optional does not equal false, so this also proves that the answer has arrived.
    EXPECT_EQ(m_agreed, false);
    EXPECT_TRUE(eventually([&] { return reported() == Value(2); }));

    // The same controller shows its sheet again, so the title set for the compulsory showing must
    // be replaced.
    show(false);
    EXPECT_EQ(onMain([&] { return m_controller->noButton()->text().toStdString(); }),
              localized("WELCOME_BUTTON_SKIP_MIGRATION"));
    EXPECT_TRUE(onMain([&] {
        return m_controller->yesButton()->hasFocus() || m_controller->yesButton()->isDefault();
    }));
}

TEST_F(BetaEnrollment, EscapeAndTheCloseButtonDeclineAndEnrolNothing) {
    for (const bool compulsory : {true, false}) {
        for (const PutAway& way : waysToPutAway) {
            SCOPED_TRACE(way.name + (compulsory ? ", compulsory" : ", optional"));
            // Otherwise the previous round's false would pass for this round's answer.
            m_agreed.reset();
            show(compulsory);
            onMain([&] { way.putAway(*m_controller->window()); });
            settle();
            EXPECT_EQ(m_agreed, false);
            EXPECT_FALSE(onMain([&] { return m_controller->window()->isVisible(); }));
        }
    }
    // Only enroll() could have changed the number in this test.
    EXPECT_EQ(m_program->current, BetaProgram::none);
}

TEST_F(BetaEnrollment, AgreeingAnswersAtOnceAndTheDaemonEnrolsThisComputer) {
    show(false);
    // Captures from before the click, so the daemon's line cannot come too early to be seen.
    const LogCapture log;
    onMain([&] { m_controller->yesButton()->click(); });
    EXPECT_EQ(m_agreed, true);
    EXPECT_FALSE(onMain([&] { return m_controller->window()->isVisible(); }));
    EXPECT_TRUE(eventually([&] { return reported() == Value(1); }));
    EXPECT_TRUE(eventually([&] { return log.contains("enrolled Target in Beta Program [5]."); }));
}

} // namespace
} // namespace portavo::test
