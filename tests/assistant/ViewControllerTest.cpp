/*
 * Checks how a view controller is made from a layout registered under a name, and how long it
 * keeps what it is given: its owner weakly, its outline while that exists, its collection model
 * until the controller goes. The bodies run on the main thread after the application exists,
 * because the layouts build widgets. A layout has to be registered before create() can find it,
 * except for the assistant's own.
 */
#include "assistant/AssistantFixture.h"
#include "assistant/PVViewController.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

namespace portavo::test {
namespace {

TEST(ViewController, LayoutByNameWithOrWithoutItsOwner) {
    ensureApplication();
    onMain([] {
        // An unknown name gives null, not a controller without a view.
        EXPECT_EQ(PVViewController::create("NoSuchLayout"), nullptr);
        PVViewController::registerLayout("ServerByAddress", [] { return new QLabel("Server"); });
        const auto plain = PVViewController::create("ServerByAddress");
        ASSERT_NE(plain, nullptr);
        EXPECT_TRUE(plain->owner().expired());
        const auto chooser = std::make_shared<int>(7);
        const auto owned = PVViewController::create("ServerByAddress", chooser);
        EXPECT_EQ(owned->owner().lock(), chooser);
        // The pointer locked above was a temporary and is gone, while the controller still exists:
        // a count of 1 is chooser's own share.
        EXPECT_EQ(chooser.use_count(), 1) << "the owner is not kept alive";
    });
}

TEST(ViewController, TheAssistantsOwnLayoutsAreKnownFromTheStart) {
    ensureApplication();
    onMain([] {
        for (const char* name : {"SelectSourceView", "PVMigrationCustomizeView",
                                 "PVMigrationProgressView", "ConnectOtherServer"})
            EXPECT_NE(PVViewController::create(name), nullptr) << name;
        // The controls by which the chooser binds the address sheet to itself.
        const auto sheet = PVViewController::create("ConnectOtherServer");
        ASSERT_NE(sheet, nullptr);
        // findChild() matches the class as well as the object name, so changing either in the
        // layout gives null here.
        EXPECT_NE(sheet->view()->findChild<QLineEdit*>("connectOtherServer"), nullptr);
        EXPECT_NE(sheet->view()->findChild<QLabel*>("connectOtherServerStatus"), nullptr);
        for (const char* button : {"clickConnectOtherOK", "clickConnectOtherCancel"})
            EXPECT_NE(sheet->view()->findChild<QPushButton*>(button), nullptr) << button;
    });
}

TEST(ViewController, AnOutlineThatWentReadsAsNoneAndItsItemsGoWithTheController) {
    ensureApplication();
    onMain([] {
        PVViewController::registerLayout("Outline", [] { return new QWidget; });
        auto controller = PVViewController::create("Outline");
        auto* outline = new QTreeView(controller->view());
        controller->setCollectionView(outline);
        EXPECT_EQ(controller->collectionView(), outline);
        // Deleting a child also removes it from its parent, so the view does not delete it again.
        // The controller must notice by itself, as nobody tells it.
        delete outline;
        EXPECT_EQ(controller->collectionView(), nullptr);

        const auto items = std::make_shared<QStandardItemModel>();
        controller->setCollectionController(items);
        EXPECT_EQ(controller->collectionController(), items);
        controller.reset();
        // One share left, the local one, shows that the controller released its own.
        EXPECT_EQ(items.use_count(), 1);
    });
}

TEST(ViewController, InstalledViewFollowsItsSuperviewExactly) {
    ensureApplication();
    onMain([] {
        PVViewController::registerLayout("Plain", [] { return new QWidget; });
        const auto controller = PVViewController::create("Plain");
        QWidget superview;
        controller->installViewInSuperview(&superview);
        // The sizes grow and then shrink below the first, so neither a margin nor a minimum size
        // may remain. At 120 by 90 the view must lie at (0, 0) with just that size.
        for (const QSize size : {QSize(300, 200), QSize(640, 480), QSize(120, 90)}) {
            superview.resize(size);
            superview.show();
            // Applies the layout at once, so the geometry can be read without running the event
            // loop.
            superview.layout()->activate();
            EXPECT_EQ(controller->view()->geometry(), QRect(QPoint(0, 0), size));
        }
    });
}

} // namespace
} // namespace portavo::test
