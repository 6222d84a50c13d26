/*
 * Shows alerts as sheets over a window and checks how each one can end and how it draws names. A
 * test shows an alert on the main thread, sends it a key, click or close there, and then calls
 * `settle` so that posted work has run before it looks. Answers collect in `m_answers`, and a
 * `QPointer` to the box turns null once the box is destroyed, which tells an alert that is merely
 * hidden from one that is gone.
 */
#include "assistant/AssistantFixture.h"
#include "assistant/PVAlert.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>

namespace portavo::test {
namespace {

/// Alerts as sheets over a window of their own.
class Alert : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is made.
        ensureApplication();
        onMain([&] {
            m_window = new QWidget;
            m_window->resize(640, 480);
            m_window->show();
        });
    }
    void TearDown() override {
        onMain([&] {
            // The alerts go first and without their actions, so that taking the fixture down adds
            // no answers; the window they sit on follows.
            PVAlert::closeAllWithoutActions();
            delete m_window.data();
        });
        // Runs what is still posted while the members that callbacks refer to are alive.
        settle();
    }
    // The callback keeps `this`, so no alert may outlive the fixture; `TearDown` sees to that.
    QMessageBox* show(PVAlert::Content content) {
        return onMain([&] {
            return PVAlert::showSheet(m_window, content,
                                      [this](int answer) { m_answers.push_back(answer); });
        });
    }

    QPointer<QWidget> m_window;
    // The numbers of the pressed buttons in order, counted from `PVAlert::firstButton`.
    std::vector<int> m_answers;
};

TEST_F(Alert, EscapeAndTheCloseButtonPressOnlyTheButtonMadeForThem) {
    enum class Way { EscapeKey, CloseButton };
    // `stillShown` is about the count of open alerts and `stillThere` about the box object. They
    // differ for an alert that is taken down: it no longer counts as open, but its box lives until
    // it is dismissed.
    struct Case {
        std::string name;
        PVAlert::Escape escape;
        int escapeButton;
        std::vector<int> answers;
        bool stillShown;
        bool stillThere;
    };
    // The first button is the one that would stop the run, and a lone button is no exception.
    const std::vector<Case> cases = {
        {"ignored", PVAlert::Escape::Ignored, PVAlert::firstButton, {}, true, true},
        {"taken down", PVAlert::Escape::TakesDown, PVAlert::firstButton, {}, false, true},
        {"presses the safe one",
         PVAlert::Escape::PressesButton,
         PVAlert::firstButton + 1,
         {PVAlert::firstButton + 1},
         false,
         false},
    };
    for (const Case& test : cases) {
        for (const Way way : {Way::EscapeKey, Way::CloseButton}) {
            for (const bool lone : {true, false}) {
                // The button to press is the second one, which a lone button does not have.
                if (lone && test.escape == PVAlert::Escape::PressesButton)
                    continue;
                SCOPED_TRACE(test.name + (way == Way::EscapeKey ? ", Escape" : ", closed") +
                             (lone ? ", one button" : ", two buttons"));
                // The answers are shared by all ten combinations, so each starts from an empty
                // list.
                m_answers.clear();
                std::vector<std::string> buttons = {"Stop Bringing Things"};
                if (!lone)
                    buttons.emplace_back("Keep Moving");
                const QPointer<QMessageBox> box = show({.message = "The source isn’t there",
                                                        .buttons = buttons,
                                                        .escape = test.escape,
                                                        .escapeButton = test.escapeButton});
                onMain([&] {
                    if (way == Way::EscapeKey)
                        pressKey(*box, Qt::Key_Escape);
                    else
                        box->close();
                });
                settle();
                EXPECT_EQ(m_answers, test.answers);
                EXPECT_EQ(!box.isNull(), test.stillThere);
                // The count covers all open alerts. Each turn ends by dismissing its own, so a 1
                // can only mean this box.
                EXPECT_EQ(onMain([] { return PVAlert::openCount(); }), test.stillShown ? 1 : 0);
                // One that its owner holds still ends when the owner takes it down.
                onMain([&] { PVAlert::dismiss(box); });
                // Where the button was pressed the box is already gone, so `dismiss` was given
                // null.
                settle();
                EXPECT_TRUE(box.isNull());
                // Dismissing must add no answer of its own.
                EXPECT_EQ(m_answers, test.answers);
            }
        }
    }
}

TEST_F(Alert, AButtonStillAnswersAndReturnPressesTheDefaultOne) {
    const QPointer<QMessageBox> box = show({.message = "Stop moving your things?",
                                            .buttons = {"Stop Moving", "Keep Moving"},
                                            .defaultButton = PVAlert::firstButton + 1});
    onMain([&] {
        // A failed ASSERT leaves only this lambda, and the test goes on after it.
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text().toStdString(), "Keep Moving");
        pressKey(*box, Qt::Key_Return);
    });
    settle();
    EXPECT_EQ(m_answers, std::vector<int>{PVAlert::firstButton + 1});
    EXPECT_TRUE(box.isNull());

    const QPointer<QMessageBox> second =
        show({.message = "Stop moving your things?", .buttons = {"Stop Moving", "Keep Moving"}});
    onMain([&] { second->buttons().front()->click(); });
    settle();
    // Answers from both alerts add up: the default second button from the first alert, then the
    // clicked first button.
    EXPECT_EQ(m_answers, (std::vector<int>{PVAlert::firstButton + 1, PVAlert::firstButton}));
    EXPECT_TRUE(second.isNull());
}

TEST_F(Alert, BothLinesShowANameAsTyped) {
    const std::string name = "<b>Ben</b> <font color=red>Lindqvist</font> <a href=\"x\">here</a>";
    const QPointer<QMessageBox> box = show({.message = "Note the password of " + name,
                                            .informativeText = name + " gets it",
                                            .buttons = {"Continue"}});
    onMain([&] {
        int withTheName = 0;
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            // `text()` gives back the source with its tags whatever the format, so the name can be
            // found even in a label that would draw it as markup.
            if (!label->text().contains("<b>Ben</b>"))
                continue;
            ++withTheName;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
        // One label for each line. Without the count, the loop would also pass if it found no
        // label at all.
        EXPECT_EQ(withTheName, 2);
    });
}

TEST_F(Alert, ATooltipShowsANameAsTyped) {
    // Markup, and blanks that markup would run together.
    for (const QString name :
         {"<b>Ben</b> <font color=red>Lindqvist</font> & co", "  Old   Disk ", "Plain"}) {
        SCOPED_TRACE(name.toStdString());
        onMain([&] {
            const QString tip = plainToolTip(name);
            // A tooltip draws what looks like markup as markup: what it draws is the name itself.
            ASSERT_TRUE(Qt::mightBeRichText(tip));
            QTextDocument drawn;
            drawn.setHtml(tip);
            // For the second name this means that two leading blanks, three in the middle and one
            // at the end all survive.
            EXPECT_EQ(drawn.toPlainText(), name);
        });
    }
    // An empty name stays empty instead of being wrapped in markup, since Qt shows no tooltip for
    // empty text.
    EXPECT_TRUE(onMain([] { return plainToolTip("").isEmpty(); }));
}

} // namespace
} // namespace portavo::test
