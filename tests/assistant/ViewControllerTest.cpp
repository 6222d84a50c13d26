#include "assistant/AssistantFixture.h"
#include "assistant/PVViewController.h"

#include <QLabel>
#include <QLayout>

namespace portavo::test {
namespace {

TEST(ViewController, LayoutByNameWithOrWithoutItsOwner) {
    ensureApplication();
    onMain([] {
        EXPECT_EQ(PVViewController::create("NoSuchLayout"), nullptr);
        PVViewController::registerLayout("ConnectOtherServer", [] { return new QLabel("Server"); });
        const auto plain = PVViewController::create("ConnectOtherServer");
        ASSERT_NE(plain, nullptr);
        EXPECT_TRUE(plain->owner().expired());
        const auto chooser = std::make_shared<int>(7);
        const auto owned = PVViewController::create("ConnectOtherServer", chooser);
        EXPECT_EQ(owned->owner().lock(), chooser);
        EXPECT_EQ(chooser.use_count(), 1) << "the owner is not kept alive";
    });
}

TEST(ViewController, InstalledViewFollowsItsSuperviewExactly) {
    ensureApplication();
    onMain([] {
        PVViewController::registerLayout("Plain", [] { return new QWidget; });
        const auto controller = PVViewController::create("Plain");
        QWidget superview;
        controller->installViewInSuperview(&superview);
        for (const QSize size : {QSize(300, 200), QSize(640, 480), QSize(120, 90)}) {
            superview.resize(size);
            superview.show();
            superview.layout()->activate();
            EXPECT_EQ(controller->view()->geometry(), QRect(QPoint(0, 0), size));
        }
    });
}

} // namespace
} // namespace portavo::test
