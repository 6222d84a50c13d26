#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace portavo {

/// One page of the assistant: an icon, a title, a line of explanation and the pane's content.
/// The host frames it with its buttons. Main queue.
///
/// The content view belongs to its pane, which outlives the page: the page gives it back, without
/// destroying it, when it goes or gets another content view. A page that needs more room than the
/// window gives it scrolls, so that nothing of it is squeezed or cut off.
class PVTemplateView : public QWidget {
public:
    /// Style 1 shows the named icon above the title; style 2 shows none.
    enum class ContentLayout { WithSymbol = 1, Plain = 2 };

    PVTemplateView(const std::string& title, const std::string& bodyText, ContentLayout layout,
                   const std::string& symbolName = {});
    ~PVTemplateView() override;

    void setContentView(QWidget* view);
    /// Empty hides the line.
    void setBodyText(const std::string& text);
    void setWantsExtraWideContent(bool wide);

    std::string title() const;
    std::string bodyText() const;
    const std::string& symbolName() const { return m_symbolName; }
    /// What scrolls the page when the window is too small for it.
    QScrollArea* scroller() const { return m_scroller; }

private:
    void detachContent();

    std::string m_symbolName;
    QScrollArea* m_scroller;
    QLabel* m_titleLabel;
    QLabel* m_bodyLabel;
    QWidget* m_column;
    QVBoxLayout* m_contentArea;
    QPointer<QWidget> m_content;
};

} // namespace portavo
