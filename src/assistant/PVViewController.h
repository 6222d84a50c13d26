#pragma once

#include "platform/base/Guarded.h"

#include <QPointer>
#include <QTreeView>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QAbstractItemModel;
class QWidget;

namespace portavo {

/// The base of the large content views inside a pane, and of small views made at run time by
/// the name of their layout. Main queue, but for the two collection fields, which any thread may
/// read and write.
class PVViewController {
public:
    /// Builds the view of a layout.
    using Layout = std::function<QWidget*()>;

    /// Makes the named layout known; a later one of the same name replaces it.
    static void registerLayout(const std::string& name, Layout layout);
    /// Null when no layout has that name.
    static std::unique_ptr<PVViewController> create(const std::string& layoutName);
    /// Also sets the owner, which is not kept alive: it must outlive the controller.
    static std::unique_ptr<PVViewController> create(const std::string& layoutName,
                                                    std::weak_ptr<void> owner);

    virtual ~PVViewController();
    PVViewController(const PVViewController&) = delete;
    PVViewController& operator=(const PVViewController&) = delete;

    QWidget* view() const { return m_view; }
    /// Puts the view inside `superview`, filling it edge to edge, without margins.
    void installViewInSuperview(QWidget* superview);

    const std::weak_ptr<void>& owner() const { return m_owner; }

    /// The items of the view's outline, when it has one.
    std::shared_ptr<QAbstractItemModel> collectionController() const {
        return m_collectionController.get();
    }
    void setCollectionController(std::shared_ptr<QAbstractItemModel> model) {
        m_collectionController.set(std::move(model));
    }
    /// The outline that shows them; the view owns it.
    QTreeView* collectionView() const { return m_collectionView.get(); }
    void setCollectionView(QTreeView* outline) { m_collectionView.set(outline); }

protected:
    explicit PVViewController(QWidget* view);

private:
    static Guarded<std::map<std::string, Layout, std::less<>>>& layouts();

    QPointer<QWidget> m_view;
    std::weak_ptr<void> m_owner;
    Guarded<std::shared_ptr<QAbstractItemModel>> m_collectionController;
    Guarded<QPointer<QTreeView>> m_collectionView;
};

} // namespace portavo
