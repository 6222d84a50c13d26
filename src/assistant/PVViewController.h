#pragma once

#include "platform/base/Guarded.h"

#include <QPointer>
#include <QTreeView>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class QAbstractItemModel;
class QWidget;

namespace portavo {

/// The base of the large content views inside a pane (the source chooser, the customize view and
/// the progress view), and of small views made at run time by the name of their layout, such as
/// the chooser's sheet for a server's address. Main queue, but for the two collection fields,
/// which any thread may read and write.
class PVViewController {
public:
    /// Builds the view of a layout. The view's controls carry the object names by which its
    /// controller finds them.
    using Layout = std::function<QWidget*()>;

    /// Makes the named layout known; a later one of the same name replaces it. The assistant's
    /// own layouts are known from the start.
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
    /// Puts the view inside `superview`, filling it edge to edge, without margins, and shows it.
    /// When the superview has a layout already, the view joins it, and that layout's margins stand.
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
    /// The view of a layout that the assistant knows; any other name is a fault of the program.
    explicit PVViewController(std::string_view layoutName);

    /// Null once something else destroyed it.
    QPointer<QWidget> m_view;

private:
    explicit PVViewController(QWidget* view);
    static Guarded<std::map<std::string, Layout, std::less<>>>& layouts();
    /// Null when no layout has that name, or it made none.
    static QWidget* viewOfLayout(std::string_view name);

    std::weak_ptr<void> m_owner;
    Guarded<std::shared_ptr<QAbstractItemModel>> m_collectionController;
    Guarded<QPointer<QTreeView>> m_collectionView;
};

} // namespace portavo
