#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

class QLabel;
class QVBoxLayout;

namespace portavo {

/// One page of the assistant: an icon, a title, a line of explanation and the pane's content.
/// The host frames it with its buttons. Main queue.
///
/// The content view belongs to its pane, which outlives the page: the page gives it back, without
/// destroying it, when it goes or gets another content view.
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

private:
    void detachContent();

    std::string m_symbolName;
    QLabel* m_titleLabel;
    QLabel* m_bodyLabel;
    QWidget* m_column;
    QVBoxLayout* m_contentArea;
    QPointer<QWidget> m_content;
};

} // namespace portavo
